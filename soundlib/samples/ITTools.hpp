// The fixed on-disk records of Impulse Tracker modules and of IT sample and instrument files: the
// module header, the "IMPS" sample header, the "IMPI" instrument headers (current and pre-2.00
// layout), their envelope blocks and the edit-history entry, with their conversion to and from the
// module model's samples and instruments. The IT and S3M readers and the ITS/ITI importers call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/model/ModuleType.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "zrk/string/fixed_string.hpp"
#include "zrk/time/date_time.hpp"

namespace Korvane {

class CSoundFile;

// An auto-vibrato waveform as IT files number them, as the model's waveform.
std::uint8_t VibratoTypeFromIT(std::uint8_t type);

// Copies min(length, size - 1) characters and zero-fills the rest of the field.
void CopyFixedNameField(char* field, std::size_t size, std::string_view source);
template <std::size_t N>
void CopyFixedNameField(char (&field)[N], std::string_view source) {
  CopyFixedNameField(field, N, source);
}
// Writes a text into a fixed field by the given convention.
inline void WriteFixedNameField(std::string_view source, char* field, std::size_t size, zrk::fixed_string_mode mode) {
  zrk::write_fixed_string(mode, field, size, source);
}

// The 192-byte module header at the start of an IT file.
struct ITFileHeader {
  enum Flags : std::uint16_t {
    Stereo = 0x01,
    InstrumentMode = 0x04,
    LinearSlides = 0x08,
    OldEffects = 0x10,
    CompatibleGxx = 0x20,
    MidiPitchController = 0x40,
    ReqEmbeddedMidiConfig = 0x80,
    ExtendedFilterRange = 0x1000,
  };
  enum Special : std::uint16_t {
    SongMessagePresent = 0x01,
    EditHistoryPresent = 0x02,
    RowHighlightsValid = 0x04,
    EmbeddedMidiConfig = 0x08,
  };

  char id[4];  // "IMPM" or "krz."
  char songName[26];
  std::uint8_t highlightMinor;
  std::uint8_t highlightMajor;
  uint16le ordNum;
  uint16le insNum;
  uint16le smpNum;
  uint16le patNum;
  uint16le cwtv;  // tracker that created the file
  uint16le cmwt;  // oldest tracker version that can read it
  uint16le flags;
  uint16le special;
  std::uint8_t globalVolume;
  std::uint8_t mixVolume;
  std::uint8_t speed;
  std::uint8_t tempo;
  std::uint8_t separation;
  std::uint8_t pitchWheelDepth;
  uint16le msgLength;
  uint32le msgOffset;
  char reserved[4];  // writer signature or version stamp
  std::uint8_t channelPan[64];
  std::uint8_t channelVolume[64];

  std::uint32_t ReservedValue() const;
};
static_assert(sizeof(ITFileHeader) == 192);

// Envelope block inside the instrument header.
struct ITEnvelopeBlock {
  enum Flags : std::uint8_t { On = 0x01, Loop = 0x02, Sustain = 0x04, Carry = 0x08, Filter = 0x80 };
  struct Node {
    std::int8_t value;  // 0..64 for volume, -32..32 for pan and pitch
    uint16le tick;
  };

  std::uint8_t flags;
  std::uint8_t num;
  std::uint8_t loopStart;
  std::uint8_t loopEnd;
  std::uint8_t sustainStart;
  std::uint8_t sustainEnd;
  Node data[25];
  std::uint8_t reserved;
};
static_assert(sizeof(ITEnvelopeBlock) == 82);

// Fills an envelope from a block; valueOffset is 0 for volume and 32 for pan and pitch. Returns the
// number of points filled.
std::uint32_t ReadITEnvelope(const ITEnvelopeBlock& block, Envelope& envelope, int valueOffset,
                             std::uint32_t maxPoints);
// Writes an envelope; an empty one becomes a flat two-point envelope at defaultValue.
std::uint32_t WriteITEnvelope(ITEnvelopeBlock& block, const Envelope& envelope, int valueOffset, int defaultValue);

// "IMPI" instrument header of Impulse Tracker 2.00 and later.
struct ITInstrumentDiskHeader {
  static constexpr std::uint32_t kSize = 554;

  char id[4];
  char fileName[13];
  std::uint8_t nna;
  std::uint8_t dct;
  std::uint8_t dca;
  uint16le fadeOut;
  std::int8_t pps;
  std::uint8_t ppc;
  std::uint8_t globalVolume;  // 0..128
  std::uint8_t defaultPan;    // bit 7 set: pan not used
  std::uint8_t volumeSwing;
  std::uint8_t panSwing;
  uint16le trackerVersion;
  std::uint8_t numSamples;
  std::uint8_t reserved1;
  char name[26];
  std::uint8_t filterCutoff;
  std::uint8_t filterResonance;
  std::uint8_t midiChannel;  // 128 and above name a mix plug-in
  std::uint8_t midiProgram;
  std::uint8_t midiBank[2];    // low byte, high byte
  std::uint8_t keyboard[240];  // note, sample per key
  ITEnvelopeBlock volumeEnvelope;
  ITEnvelopeBlock panEnvelope;
  ITEnvelopeBlock pitchEnvelope;
  char extensionMarker[4];

  // 554, or 0 with the instrument untouched when the magic is wrong.
  std::uint32_t ToInstrument(InstrumentRecord& instrument, ModuleType moduleType) const;
  std::uint32_t FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport, const CSoundFile& sndFile);
};
static_assert(sizeof(ITInstrumentDiskHeader) == 554);

// The header followed by the high bytes of the keyboard's sample numbers, for more than 255 samples.
struct ITInstrumentDiskHeaderEx {
  static constexpr std::uint32_t kSize = 674;

  ITInstrumentDiskHeader base;
  std::uint8_t keyboardHigh[120];

  bool HasExtension() const;
  // 674 when the extension marker is present, else as the plain header.
  std::uint32_t ToInstrument(InstrumentRecord& instrument, ModuleType moduleType) const;
  // 674 when a sample number above 255 needed the extension, else 554.
  std::uint32_t FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport, const CSoundFile& sndFile);
};
static_assert(sizeof(ITInstrumentDiskHeaderEx) == 674);

// "IMPI" instrument header of trackers before version 2.00.
struct ITOldInstrumentDiskHeader {
  char id[4];
  char fileName[13];
  std::uint8_t flags;  // 0x01 volume envelope on, 0x02 loop, 0x04 sustain loop
  std::uint8_t loopStart;
  std::uint8_t loopEnd;
  std::uint8_t sustainStart;
  std::uint8_t sustainEnd;
  std::uint8_t reserved1[2];
  uint16le fadeOut;
  std::uint8_t nna;
  std::uint8_t dnc;
  uint16le trackerVersion;
  std::uint8_t numSamples;
  std::uint8_t reserved2;
  char name[26];
  std::uint8_t reserved3[6];
  std::uint8_t keyboard[240];
  std::uint8_t volumeEnvelopeTable[200];  // precomputed by the tracker; not read
  std::uint8_t nodes[50];                 // tick, value; a tick of 0xFF ends the list

  // A wrong magic leaves the instrument untouched.
  void ToInstrument(InstrumentRecord& instrument) const;
};
static_assert(sizeof(ITOldInstrumentDiskHeader) == 554);

// "IMPS" sample header.
struct ITSampleDiskHeader {
  enum Flags : std::uint8_t {
    SamplePresent = 0x01,
    Sample16Bit = 0x02,
    SampleStereo = 0x04,
    SampleCompressed = 0x08,
    SampleLoop = 0x10,
    SampleSustainLoop = 0x20,
    SamplePingPong = 0x40,
    SamplePingPongSustain = 0x80,
  };
  enum Convert : std::uint8_t {
    CvtSigned = 0x01,
    CvtBigEndian = 0x02,
    CvtDelta = 0x04,
    CvtPtmDelta = 0x08,
    CvtOplInstrument = 0x40,
    CvtOwnFormatOnly = 0x80,
    CvtAdpcm = 0xFF,
  };

  char id[4];
  char fileName[13];
  std::uint8_t globalVolume;
  std::uint8_t flags;
  std::uint8_t volume;
  char name[26];
  std::uint8_t cvt;
  std::uint8_t defaultPan;  // bits 0-6 pan 0..64, bit 7 pan enabled
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
  uint32le c5Speed;
  uint32le sustainStart;
  uint32le sustainEnd;
  uint32le samplePointer;
  std::uint8_t vibratoSpeed;
  std::uint8_t vibratoDepth;
  std::uint8_t vibratoRate;  // the sweep
  std::uint8_t vibratoType;

  // How the data is stored; stereo data is only understood from compatible-tracker version 2.14 on.
  SampleDataFormat GetDataFormat(std::uint16_t compatibleVersion) const;
  // The file offset of the sample data, or 0 with the sample untouched when the magic is wrong.
  std::uint32_t ToSample(SampleRecord& sample) const;
  void FromSample(const SampleRecord& sample, ModuleType moduleType, bool compress, bool doubleIntegration);
};
static_assert(sizeof(ITSampleDiskHeader) == 80);

// An entry of the edit history in the IT song header: FAT date and time and the open duration in
// timer ticks (18.2 per second).
struct ITEditHistoryEntry {
  uint16le fatDate;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
  uint16le fatTime;  // bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours
  uint32le runTime;

  // The moment the editing session began, with out-of-range fields limited; all zero when the
  // entry holds no date (date and time both 0).
  zrk::date_time ToDateTime() const;
  // The reverse; a date that is all zero is stored as date 0 and time 0.
  void FromDateTime(const zrk::date_time& date, std::uint32_t openTicks);
};
static_assert(sizeof(ITEditHistoryEntry) == 8);

// The open duration hidden in the reserved header field by newer trackers; values of versions
// before 2.08 are returned unchanged.
std::uint32_t DecodeReservedVersionStamp(std::uint16_t trackerVersion, std::uint32_t reserved);
// The inverse of DecodeReservedVersionStamp, for writers and tests.
std::uint32_t EncodeReservedVersionStamp(std::uint16_t trackerVersion, std::uint32_t runTime);

}  // namespace Korvane
