// The 80-byte sample header shared by S3M and STX modules and S3I sample files, with its
// conversion to and from the module model's samples. Called by the S3M and STX readers and the
// S3I importer.
#pragma once

#include <cstdint>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/SampleFormat.hpp"

namespace Korvane {

struct S3MSampleDiskHeader {
  enum Type : std::uint8_t { TypeNone = 0, TypePcm = 1, TypeOpl = 2 };
  enum Flags : std::uint8_t { FlagLoop = 0x01, FlagStereo = 0x02, Flag16Bit = 0x04 };
  static constexpr std::uint8_t kPackAdpcm = 4;

  std::uint8_t sampleType;
  char fileName[12];
  std::uint8_t dataPointer[3];  // paragraphs: bits 16-23, then bits 0-15 little-endian
  uint32le length;              // for an OPL instrument these 12 bytes hold its registers
  uint32le loopStart;
  uint32le loopEnd;
  std::uint8_t defaultVolume;
  std::uint8_t reserved1;
  std::uint8_t pack;
  std::uint8_t flags;
  uint32le c5Speed;
  char reserved2[12];
  char name[28];
  char magic[4];  // "SCRS" or "SCRI"

  // Scream Tracker stores unsigned samples unless the song header says otherwise.
  SampleDataFormat GetDataFormat(bool signedSamples) const;
  std::uint32_t GetDataOffset() const;
  void ToSample(SampleRecord& sample, bool limitRate) const;
  // The sample length written for a PCM sample, else 0.
  std::uint32_t FromSample(const SampleRecord& sample);

  OplPatch GetOplRegisters() const;
  void SetOplRegisters(const OplPatch& patch);
};
static_assert(sizeof(S3MSampleDiskHeader) == 80);

}  // namespace Korvane
