// The fixed on-disk records of FastTracker 2 modules and XI instrument files: the XM file header,
// the instrument body shared by XM instruments and XI files, the XM instrument header around it,
// the XI file header and the 40-byte sample header, with their conversion to and from the module
// model's instruments and samples. The XM reader and the XI importer call the readers; the writers
// serve saving.
#pragma once

#include <cstdint>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/model/ModuleType.hpp"
#include "soundlib/samples/SampleFormat.hpp"

namespace Korvane {

// The first 80 bytes of an XM file; the order table follows.
struct XMFileHeader {
  enum Flags : std::uint16_t { LinearSlides = 0x0001, ExtendedFilterRange = 0x1000 };

  char signature[17];  // "Extended Module: "
  char songName[20];
  std::uint8_t eofMarker;  // 0x1A, not checked
  char trackerName[20];
  uint16le version;  // high byte major, low byte minor
  uint32le size;     // counted from offset 60
  uint16le orders;
  uint16le restartPosition;
  uint16le channels;
  uint16le patterns;
  uint16le instruments;
  uint16le flags;
  uint16le speed;
  uint16le tempo;

  // The magic and a channel count of 1..127.
  bool IsValid() const;
};
static_assert(sizeof(XMFileHeader) == 80);

// Which of the two envelopes a body field belongs to.
enum class XMEnvelopeKind : std::uint8_t { Volume = 0, Pan = 1 };

// Instrument settings shared by XM instrument headers and XI files.
struct XMInstrumentBody {
  enum EnvelopeFlags : std::uint8_t { EnvelopeOn = 0x01, EnvelopeSustain = 0x02, EnvelopeLoop = 0x04 };
  struct EnvelopeNode {
    uint16le tick;
    uint16le value;
  };
  static constexpr std::uint32_t kMaxEnvelopePoints = 12;

  std::uint8_t sampleMap[96];  // sample number within the instrument, per note
  EnvelopeNode volumeEnvelope[12];
  EnvelopeNode panEnvelope[12];
  std::uint8_t volumePoints;
  std::uint8_t panPoints;
  std::uint8_t volumeSustain;
  std::uint8_t volumeLoopStart;
  std::uint8_t volumeLoopEnd;
  std::uint8_t panSustain;
  std::uint8_t panLoopStart;
  std::uint8_t panLoopEnd;
  std::uint8_t volumeFlags;
  std::uint8_t panFlags;
  std::uint8_t vibratoType;
  std::uint8_t vibratoSweep;
  std::uint8_t vibratoDepth;
  std::uint8_t vibratoRate;
  uint16le fadeOut;
  std::uint8_t midiEnabled;
  std::uint8_t midiChannel;  // 0-based
  uint16le midiProgram;      // 0-based
  uint16le pitchWheelRange;
  std::uint8_t muteComputer;
  std::uint8_t reserved[15];

  void ToInstrument(InstrumentRecord& instrument) const;
  // Returns the number of samples the instrument uses.
  std::uint32_t FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport);
  // The distinct sample slots of the keys the body can map, in key order, at most 16 in
  // compatibility export and 32 otherwise.
  std::vector<std::uint16_t> CollectSamples(const InstrumentRecord& instrument, bool compatibilityExport) const;
  void ApplyAutoVibrato(SampleRecord& sample) const;
  void TakeAutoVibrato(const SampleRecord& sample, ModuleType moduleType);
};
static_assert(sizeof(XMInstrumentBody) == 230);

// Fills an envelope from the points and fields of one of the body's envelopes.
void ReadXMEnvelope(const XMInstrumentBody& body, Envelope& envelope, XMEnvelopeKind which, std::uint8_t pointCount,
                    std::uint8_t flags, std::uint8_t sustain, std::uint8_t loopStart, std::uint8_t loopEnd);
// Writes an envelope's points into the body and its fields into the outputs.
void WriteXMEnvelope(const Envelope& envelope, XMInstrumentBody& body, XMEnvelopeKind which, std::uint8_t& pointCount,
                     std::uint8_t& flags, std::uint8_t& sustain, std::uint8_t& loopStart, std::uint8_t& loopEnd);

// The instrument header inside an XM file, as the 263-byte image the reader works on.
struct XMInstrumentDiskHeader {
  static constexpr std::uint32_t kSize = 263;
  static constexpr std::uint32_t kSizeWithoutBody = 33;

  uint32le size;
  char name[22];
  std::uint8_t type;
  uint16le numSamples;
  uint32le sampleHeaderSize;
  XMInstrumentBody body;

  void ToInstrument(InstrumentRecord& instrument) const;
  void FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport);
  // Sets the header sizes from the sample count and the MIDI setting.
  void Finalize();
};
static_assert(sizeof(XMInstrumentDiskHeader) == 263);

// The header of an XI instrument file; the sample headers and their data follow.
struct XIInstrumentDiskHeader {
  static constexpr char kMagic[22] = "Extended Instrument: ";
  static constexpr std::uint16_t kVersion = 0x0102;

  char signature[21];
  char name[22];
  std::uint8_t eofMarker;  // 0x1A
  char trackerName[20];
  uint16le version;
  XMInstrumentBody body;
  uint16le numSamples;

  // The magic, version 0x0102 and the end-of-text marker.
  bool IsValid() const;
  void ToInstrument(InstrumentRecord& instrument) const;
  void FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport);
};
static_assert(sizeof(XIInstrumentDiskHeader) == 298);

// The sample header of XM modules and XI files.
struct XMSampleDiskHeader {
  enum Flags : std::uint8_t { LoopTypeMask = 0x03, LoopPingPongBit = 0x02, Sample16Bit = 0x10, SampleStereo = 0x20 };
  static constexpr std::uint8_t kAdpcmMarker = 0xAD;

  uint32le length;  // all three in bytes
  uint32le loopStart;
  uint32le loopLength;
  std::uint8_t volume;  // 0..64
  std::int8_t finetune;
  std::uint8_t flags;
  std::uint8_t pan;
  std::int8_t relativeNote;
  std::uint8_t reserved;  // kAdpcmMarker: 4-bit ADPCM data
  char name[22];          // converted by the callers

  std::uint8_t LoopType() const { return flags & LoopTypeMask; }
  SampleDataFormat GetDataFormat() const;
  // Lengths become frames; the data-format flags are left to the sample decoder.
  void ToSample(SampleRecord& sample) const;
  void FromSample(const SampleRecord& sample, ModuleType moduleType, bool compatibilityExport);
};
static_assert(sizeof(XMSampleDiskHeader) == 40);

}  // namespace Korvane
