// The probe and reader of Galaxy Sound System modules in their uncompressed RIFF form: the old
// "AMFF" layout and the newer "AM  " layout, which differ in their instrument and sample records and
// in chunk padding. Called through the format loader table and by the compressed-container reader.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

using AMChunks = zrk::IO::RiffChunkList;

struct AMRiffHeader {
  char riff[4];  // "RIFF"
  uint32le length;

  // A form length of 80 or less is rejected.
  bool IsValid() const { return MagicEquals(riff, "RIFF") && length > 80; }
};
static_assert(sizeof(AMRiffHeader) == 8);

// "AMFF" (old layout) or "AM  " (new layout).
bool IsAMForm(const char (&form)[4]) { return MagicEquals(form, "AM  ") || MagicEquals(form, "AMFF"); }

// The RIFF header followed by the form type, 12 bytes in all.
struct AMFileHeader {
  AMRiffHeader riff;
  char form[4];

  bool IsNewLayout() const { return MagicEquals(form, "AM  "); }
  bool IsValid() const { return riff.IsValid() && IsAMForm(form); }
};
static_assert(sizeof(AMFileHeader) == 12);

// "MAIN" (old layout) or "INIT" (new layout), followed by one panning byte per channel.
struct AMSongHeader {
  char title[64];
  std::uint8_t flags;  // bit 0: Amiga frequency slides
  std::uint8_t channels;
  std::uint8_t speed;
  std::uint8_t tempo;
  std::uint8_t unused[4];
  std::uint8_t globalVolume;
};
static_assert(sizeof(AMSongHeader) == 73);

// Envelope flag bits as both layouts store them.
enum AMEnvelopeFlags : std::uint8_t { AMEnvEnabled = 0x01, AMEnvSustain = 0x02, AMEnvLoop = 0x04 };

constexpr std::size_t kMaxEnvelopePoints = 10;

struct AMFFEnvelopePoint {
  uint16le tick;
  std::uint8_t value;
};
static_assert(sizeof(AMFFEnvelopePoint) == 3);

// The old layout's instrument record, 225 bytes. Its samples follow it inside the same chunk.
struct AMFFInstrumentHeader {
  std::uint8_t unused1;
  std::uint8_t index;  // instrument number - 1, 0xFF = none
  char name[28];
  std::uint8_t numSamples;
  std::uint8_t sampleMap[120];
  std::uint8_t vibratoType;
  std::uint8_t vibratoSweep;
  std::uint8_t unused2;
  uint16le vibratoDepth;
  uint16le vibratoRate;
  // Low nibbles the volume envelope, high nibbles the panning envelope.
  std::uint8_t envFlags;
  std::uint8_t envNumPoints;
  std::uint8_t envSustain;
  std::uint8_t envLoopStart;
  std::uint8_t envLoopEnd;
  AMFFEnvelopePoint volEnv[kMaxEnvelopePoints];
  AMFFEnvelopePoint panEnv[kMaxEnvelopePoints];
  uint16le fadeout;
};
static_assert(sizeof(AMFFInstrumentHeader) == 225);

struct AMFFSampleHeader {
  char id[4];  // "SAMP"
  std::uint8_t unused1[4];
  char name[28];
  std::uint8_t pan;
  std::uint8_t volume;
  uint16le flags;
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
  uint32le sampleRate;
  std::uint8_t unused2[8];
};
static_assert(sizeof(AMFFSampleHeader) == 64);

struct AMEnvelopePoint {
  uint16le tick;
  int16le value;
};
static_assert(sizeof(AMEnvelopePoint) == 4);

// Six control bytes and ten 4-byte points, 46 bytes.
struct AMEnvelope {
  std::uint8_t flags;
  std::uint8_t unused;
  std::uint8_t numPoints;  // points - 1; 0 and 0xFF = no envelope
  std::uint8_t sustainPoint;
  std::uint8_t loopStart;
  std::uint8_t loopEnd;
  AMEnvelopePoint points[kMaxEnvelopePoints];
};
static_assert(sizeof(AMEnvelope) == 46);

struct AMInstrumentHeader {
  std::uint8_t unused1[5];
  std::uint8_t index;  // instrument number - 1, 0xFF = none
  char name[32];
  std::uint8_t sampleMap[128];
  std::uint8_t vibratoType;
  uint16le vibratoSweep;
  uint16le vibratoDepth;
  uint16le vibratoRate;
  std::uint8_t unused2[7];
  AMEnvelope volEnv;
  uint16le fadeout;
  AMEnvelope pitchEnv;
  std::uint8_t unused3[2];
  AMEnvelope panEnv;
  std::uint8_t unused4[2];
  uint16le numSamples;
};
static_assert(sizeof(AMInstrumentHeader) == 326);

struct AMSampleHeader {
  uint32le dataOffset;  // the data starts at this value + 4 from the start of the chunk data
  char name[32];
  uint16le pan;     // 0..32767
  uint16le volume;  // 0..32767
  uint32le flags;
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
  uint32le sampleRate;
};
static_assert(sizeof(AMSampleHeader) == 60);

// Sample flag bits of both layouts.
enum AMSampleFlags : std::uint32_t { AMSmp16Bit = 0x04, AMSmpLoop = 0x08, AMSmpPingPong = 0x10, AMSmpPanning = 0x20 };

// File command -> internal command; commands above 25 play nothing.
constexpr std::array<EffectType, 26> kAMEffects = {
    EffectType::Arpeggio,
    EffectType::PitchSlideUp,
    EffectType::PitchSlideDown,
    EffectType::SlideToNote,
    EffectType::Vibrato,
    EffectType::SlideToNoteAndVolumeSlide,
    EffectType::VibratoAndVolumeSlide,
    EffectType::Tremolo,
    EffectType::SetPanning,
    EffectType::SampleOffset,
    EffectType::VolumeSlide,
    EffectType::PositionJump,
    EffectType::SetVolume,
    EffectType::PatternBreak,
    EffectType::ExtendedGroupE,
    EffectType::SetTempo,
    EffectType::SetGlobalVolume,
    EffectType::GlobalVolumeSlide,
    EffectType::KeyRelease,
    EffectType::SetEnvelopePosition,
    EffectType::SetChannelVolume,
    EffectType::ChannelVolumeSlide,
    EffectType::PanningSlide,
    EffectType::Retrigger,
    EffectType::Tremor,
    EffectType::ExtendedGroupX,
};

// The chunks that follow a RIFF form, with the pad byte after odd lengths in the new layout.
AMChunks read_am_chunk_list(zrk::IO::FileReader& file, zrk::IO::pos_type alignment) {
  // The new layout passes an alignment of 2, so the pad byte after an odd-length chunk is skipped.
  return zrk::IO::ChunkCursor::read_chunks<zrk::IO::RiffChunkHeader>(file, alignment);
}

void ConvertAMEffect(PatternCell& cell, std::uint8_t command, std::uint8_t param) {
  // Commands past the table leave the cell without a command.
  if (command >= kAMEffects.size())
    return;
  cell.command = kAMEffects[command];
  cell.param = param;
  switch (cell.command) {
  // Arpeggio with a zero parameter does nothing.
  case EffectType::Arpeggio:
    if (param == 0)
      cell.command = EffectType::None;
    break;
  // The player keeps only the up part of a slide that names both directions.
  case EffectType::SlideToNoteAndVolumeSlide:
  case EffectType::VibratoAndVolumeSlide:
  case EffectType::VolumeSlide:
  case EffectType::GlobalVolumeSlide:
  case EffectType::PanningSlide:
    // For example, 0x34 becomes 0x30, while 0x05 stays as it is.
    if (param > 0x0F)
      cell.param = static_cast<std::uint8_t>(param & 0xF0);
    break;
  case EffectType::SetPanning:
    // Values up to 0x80 are doubled and capped at 0xFF, so 0x40 gives 0x80 and 0x80 gives 0xFF.
    // 0xA4 becomes extended command S with 0x91. Other values pass through unchanged.
    if (param <= 0x80) {
      cell.param = static_cast<std::uint8_t>(std::min(param * 2, 0xFF));
    } else if (param == 0xA4) {
      cell.command = EffectType::ExtendedGroupS;
      cell.param = 0x91;
    }
    break;
  case EffectType::SetVolume:
    // The volume moves into the volume column, capped at 64, only if that column is empty.
    // Otherwise it stays an effect command.
    if (cell.volcmd == VolumeEffectType::None) {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = std::min<std::uint8_t>(param, 64);
      cell.command = EffectType::None;
      cell.param = 0;
    }
    break;
  // The break row is stored as two decimal digits in nibbles, so 0x16 means row 16.
  case EffectType::PatternBreak: cell.param = static_cast<std::uint8_t>((param >> 4) * 10 + (param & 0x0F)); break;
  case EffectType::ExtendedGroupE: ExtendedModToS3M(cell); break;
  case EffectType::SetTempo:
    // Values up to 0x1F set speed, and larger values set tempo.
    if (param <= 0x1F)
      cell.command = EffectType::SetSpeed;
    break;
  case EffectType::ExtendedGroupX:
    // A high nibble of 1 or 2 becomes a fine pitch slide: 0x15 gives a slide up with 0xE5. Any
    // other high nibble keeps the command but still gets the 0xE parameter.
    if ((param >> 4) == 1)
      cell.command = EffectType::PitchSlideUp;
    else if ((param >> 4) == 2)
      cell.command = EffectType::PitchSlideDown;
    cell.param = static_cast<std::uint8_t>(0xE0 | (param & 0x0F));
    break;
  default: break;
  }
}

// Packed rows: flag bytes (0 ends the row) each followed by the data they announce.
void ReadAMPattern(zrk::IO::FileReader data, Pattern& pattern, bool newLayout) {
  // The caller reads a pattern only when the module has channels, so this never wraps.
  const std::uint16_t lastChannel = static_cast<std::uint16_t>(pattern.GetNumChannels() - 1u);
  std::uint32_t row = 0;
  while (row < pattern.GetNumRows() && data.can_read(1)) {
    const std::uint8_t flags = data.read_int_le<std::uint8_t>();
    // A zero flag byte ends the current row.
    if (flags == 0) {
      row++;
      continue;
    }
    // Channels beyond the last one land on the last one.
    PatternCell& cell = pattern.GetCell(row, std::min<std::uint16_t>(flags & 0x1F, lastChannel));
    // The parameter byte comes before the command byte.
    if (flags & 0x80) {
      const std::uint8_t param = data.read_int_le<std::uint8_t>();
      const std::uint8_t command = data.read_int_le<std::uint8_t>();
      ConvertAMEffect(cell, command, param);
    }
    if (flags & 0x40) {
      std::uint8_t instrument = 0, note = 0;
      // If fewer than two bytes remain, the cell gets instrument 0 and no note.
      if (data.can_read(2)) {
        instrument = data.read_int_le<std::uint8_t>();
        note = data.read_int_le<std::uint8_t>();
      } else {
        data.skip(2);
      }
      cell.instr = instrument;
      // 0x80 is key off and anything above it is a fade. 0 means no note.
      cell.note = note == 0x80 ? NoteKeyOff : note > 0x80 ? NoteFade : note;
    }
    if (flags & 0x20) {
      const std::uint8_t volume = data.read_int_le<std::uint8_t>();
      cell.volcmd = VolumeEffectType::SetVolume;
      // New-layout volumes run 0..127 and are scaled to 0..64, so 127 gives 64 and 64 gives 32.
      // Old-layout volumes are kept as they are.
      cell.vol = newLayout ? static_cast<std::uint8_t>(volume * 64 / 127) : volume;
    }
  }
}

// Positions in 1/16 ticks; the first point sits at 0 and positions never go back.
void SetEnvelopeTicks(Envelope& envelope, std::size_t point, std::uint16_t rawTick) {
  // Raw ticks 0, 160 and 100 become 0, 10 and 11. The third would be 6, which is behind its
  // predecessor, so it is bumped to one past it.
  std::uint16_t tick = static_cast<std::uint16_t>(rawTick / 16);
  if (point == 0)
    tick = 0;
  else if (tick < envelope.m_points[point - 1].tick)
    tick = static_cast<std::uint16_t>(envelope.m_points[point - 1].tick + 1);
  envelope.m_points[point].tick = tick;
}

void SetEnvelopeFlags(Envelope& envelope, std::uint8_t flags, std::uint8_t sustain, std::uint8_t loopStart,
                      std::uint8_t loopEnd) {
  const std::size_t count = envelope.m_points.size();
  // One sustain point serves as both sustain start and end. The indexes are stored even when their
  // flags stay off.
  envelope.m_sustainStart = envelope.m_sustainEnd = sustain;
  envelope.m_loopStart = loopStart;
  envelope.m_loopEnd = loopEnd;
  envelope.m_flags = 0;
  if (flags & AMEnvEnabled)
    envelope.m_flags |= EnvelopeEnabled;
  // Sustain and loop are enabled only when their file bit is set and the indexes pass these checks
  // against the point count.
  if ((flags & AMEnvSustain) && count >= sustain)
    envelope.m_flags |= EnvelopeSustain;
  if ((flags & AMEnvLoop) && loopEnd >= loopStart && count >= loopStart)
    envelope.m_flags |= EnvelopeLoop;
}

void ConvertAMFFEnvelope(Envelope& envelope, std::uint8_t flags, std::uint8_t numPoints, std::uint8_t sustain,
                         std::uint8_t loopStart, std::uint8_t loopEnd,
                         const AMFFEnvelopePoint (&points)[kMaxEnvelopePoints]) {
  // In the old layout the point count is stored as is, up to 15, and capped at ten. Values are
  // capped at 64.
  envelope.m_points.resize(std::min<std::size_t>(numPoints, kMaxEnvelopePoints));
  for (std::size_t i = 0; i < envelope.m_points.size(); i++) {
    SetEnvelopeTicks(envelope, i, points[i].tick);
    envelope.m_points[i].value = std::min<std::uint8_t>(points[i].value, 64);
  }
  SetEnvelopeFlags(envelope, flags, sustain, loopStart, loopEnd);
}

void ConvertAMEnvelope(Envelope& envelope, const AMEnvelope& record, std::int32_t offset, std::int32_t scale) {
  // Here the stored count is points minus 1. 0 and 0xFF leave the envelope as it was.
  if (record.numPoints == 0 || record.numPoints == 0xFF)
    return;
  envelope.m_points.resize(std::min<std::size_t>(record.numPoints + 1u, kMaxEnvelopePoints));
  for (std::size_t i = 0; i < envelope.m_points.size(); i++) {
    SetEnvelopeTicks(envelope, i, record.points[i].tick);
    // Rounds (raw + offset) / scale to the nearest integer and clamps it to 0..64. For the volume
    // envelope (offset 0, scale 511), raw 32767 gives 64. For the panning envelope, raw 0 gives
    // (32768 + 512) / 1024 = 32.
    const std::int32_t value = (record.points[i].value + offset + scale / 2) / scale;
    envelope.m_points[i].value = static_cast<std::uint8_t>(std::clamp(value, 0, 64));
  }
  SetEnvelopeFlags(envelope, record.flags, record.sustainPoint, record.loopStart, record.loopEnd);
}

// Entries count from the instrument's first sample; slots past the last possible one play nothing.
template <std::size_t N>
void SetAMSampleMap(InstrumentRecord& instrument, const std::uint8_t (&map)[N], std::uint32_t firstSample) {
  for (std::size_t note = 0; note < N; note++) {
    const std::uint32_t sample = firstSample + map[note];
    instrument.m_sampleMap[note] = static_cast<std::uint16_t>(sample <= MaxSamples ? sample : 0);
  }
}

void ConvertAMFFInstrument(InstrumentRecord& instrument, const AMFFInstrumentHeader& header,
                           std::uint32_t firstSample) {
  // The instrument's samples are appended after those already loaded, so the map is offset by the
  // current sample count plus 1.
  CopyFixedNameField(instrument.m_name, zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.name));
  SetAMSampleMap(instrument, header.sampleMap, firstSample);
  // The file's fadeout is multiplied by 32.
  instrument.m_fadeOut = header.fadeout * 32u;
  // The volume and panning envelopes share each control byte, split by nibble.
  ConvertAMFFEnvelope(instrument.m_volumeEnvelope, header.envFlags & 0x0F, header.envNumPoints & 0x0F,
                      header.envSustain & 0x0F, header.envLoopStart & 0x0F, header.envLoopEnd & 0x0F, header.volEnv);
  ConvertAMFFEnvelope(instrument.m_panningEnvelope, header.envFlags >> 4, header.envNumPoints >> 4,
                      header.envSustain >> 4, header.envLoopStart >> 4, header.envLoopEnd >> 4, header.panEnv);
}

// The fields both layouts share, taken into a sample slot.
struct AMSampleFields {
  std::string name;
  std::uint16_t pan = 0;
  std::uint16_t volume = 0;
  std::uint32_t flags = 0;
  std::uint32_t length = 0;
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint32_t sampleRate = 0;
};

// The fields both sample-header layouts share; the caller scales pan and volume, which the layouts
// store in different ranges.
template <typename Header>
AMSampleFields SampleFieldsOf(const Header& header, std::uint16_t pan, std::uint16_t volume) {
  AMSampleFields fields;
  fields.name = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.name);
  fields.pan = pan;
  fields.volume = volume;
  fields.flags = header.flags;
  fields.length = header.length;
  fields.loopStart = header.loopStart;
  fields.loopEnd = header.loopEnd;
  fields.sampleRate = header.sampleRate;
  return fields;
}

// The instrument's vibrato settings, copied into each of its samples.
struct AMAutoVibrato {
  std::uint8_t type;
  std::uint8_t sweep;
  std::uint16_t depth;
  std::uint16_t rate;
};

void FillAMSample(CSoundFile& sndFile, std::uint16_t slot, const AMSampleFields& fields, const AMAutoVibrato& vibrato) {
  SampleRecord& sample = sndFile.m_Samples[slot];
  // The slot is reset first, so flags are only ever added to a clean state.
  sample.ResetForType(ModTypeJ2b);
  CopyFixedNameField(sndFile.m_szNames[slot].data(), sndFile.m_szNames[slot].size(), fields.name);
  sample.m_pan = fields.pan;
  sample.m_volume = fields.volume;
  sample.m_globalVolume = 64;
  sample.m_length = fields.length;
  sample.m_loopStart = fields.loopStart;
  sample.m_loopEnd = fields.loopEnd;
  sample.m_c5Rate = fields.sampleRate;
  if (fields.flags & AMSmp16Bit)
    sample.m_flags |= SampleFlag16Bit;
  if (fields.flags & AMSmpLoop)
    sample.m_flags |= SampleFlagLoop;
  if (fields.flags & AMSmpPingPong)
    sample.m_flags |= SampleFlagPingPongLoop;
  if (fields.flags & AMSmpPanning)
    sample.m_flags |= SampleFlagPanning;

  // Types above 4 leave the reset default in place.
  if (vibrato.type <= 4)
    sample.m_vibratoType = vibrato.type;
  sample.m_vibratoSweep = vibrato.sweep;
  // Depth is divided by 4 and rate by 16.
  sample.m_vibratoDepth = static_cast<std::uint8_t>(vibrato.depth / 4);
  sample.m_vibratoRate = static_cast<std::uint8_t>(vibrato.rate / 16);
  // The sweep is inverted when any vibrato remains, so a sweep of 10 becomes 245.
  if (sample.m_vibratoDepth != 0 || sample.m_vibratoRate != 0)
    sample.m_vibratoSweep = static_cast<std::uint8_t>(255 - sample.m_vibratoSweep);
}

void DecodeAMSample(SampleRecord& sample, zrk::IO::FileReader data) {
  // The sample width comes from the 16-bit flag that FillAMSample set, so decoding must follow it.
  const SampleDataFormat format((sample.m_flags & SampleFlag16Bit) ? 16 : 8, SampleChannelLayout::Mono,
                                SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm);
  format.DecodeInto(sample, data);
}

// Old layout: each "INST" chunk holds the instrument header, then per sample its header and data.
void ReadAMFFInstruments(CSoundFile& sndFile, const AMChunks& chunks, LoadFlags loadFlags) {
  for (zrk::IO::FileReader chunk : chunks.get_all_chunks("INST")) {
    AMFFInstrumentHeader header;
    // A short chunk or an index of 0xFF skips the instrument.
    if (!chunk.read_struct(header) || header.index == 0xFF)
      continue;
    // When no slot is available, the whole chunk is skipped.
    InstrumentRecord* instrument = sndFile.TakeInstrumentSlot(header.index + 1u, 0);
    if (instrument == nullptr)
      continue;
    ConvertAMFFInstrument(*instrument, header, sndFile.m_nSamples + 1u);
    const AMAutoVibrato vibrato{header.vibratoType, header.vibratoSweep, header.vibratoDepth, header.vibratoRate};

    for (std::uint8_t i = 0; i < header.numSamples; i++) {
      AMFFSampleHeader sampleHeader;
      // Once the sample limit is reached, or a header cannot be read, every remaining sample of
      // this instrument is passed by.
      if (sndFile.m_nSamples >= MaxSamples || !chunk.read_struct(sampleHeader))
        continue;
      // The slot is taken before the id check. A header without "SAMP" leaves that slot as the
      // reset state.
      const std::uint16_t slot = ++sndFile.m_nSamples;
      if (!MagicEquals(sampleHeader.id, "SAMP"))
        continue;
      // Old-layout pan and volume are multiplied by 4, so 64 becomes 256.
      const AMSampleFields fields = SampleFieldsOf(sampleHeader, static_cast<std::uint16_t>(sampleHeader.pan * 4),
                                                   static_cast<std::uint16_t>(sampleHeader.volume * 4));
      FillAMSample(sndFile, slot, fields, vibrato);
      // The data follows the header directly, so it is passed over even when it is not wanted.
      const std::uint64_t bytes = std::uint64_t{fields.length} * ((fields.flags & AMSmp16Bit) ? 2 : 1);
      // The length counts samples, so a 16-bit sample takes twice as many bytes.
      const zrk::IO::FileReader data = chunk.read_chunk(bytes);
      if (loadFlags & LoadSamples)
        DecodeAMSample(sndFile.m_Samples[slot], data);
    }
  }
}

// AM volumes and pans run 0..32767.
std::uint16_t ScaleAMLevel(std::uint16_t value) {
  // Values above 32767 are capped. 16384 becomes 128 and 32767 becomes 256.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 32767) * 256 / 32767);
}

// New layout: one "RIFF" chunk of form "AI  " per instrument, its samples nested as "AS  " forms.
void ReadAMInstrument(CSoundFile& sndFile, zrk::IO::FileReader chunk, LoadFlags loadFlags) {
  zrk::IO::RiffChunkHeader instHeader;
  AMInstrumentHeader header;
  // The chunk must hold the form type "AI  ", then an "INST" chunk header, then the instrument
  // record.
  if (!chunk.read_magic("AI  ") || !chunk.read_struct(instHeader) || instHeader.id() != zrk::IO::magic_le("INST") ||
      !chunk.read_struct(header) || header.index == 0xFF)
    return;
  InstrumentRecord* instrument = sndFile.TakeInstrumentSlot(header.index + 1u, 0);
  if (instrument == nullptr)
    return;
  CopyFixedNameField(instrument->m_name, zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.name));
  // An instrument without samples gets an all-zero map, so none of its notes play a sample.
  if (header.numSamples != 0)
    SetAMSampleMap(*instrument, header.sampleMap, sndFile.m_nSamples + 1u);
  else
    std::fill(std::begin(instrument->m_sampleMap), std::end(instrument->m_sampleMap), 0);
  instrument->m_fadeOut = header.fadeout * 32u;
  ConvertAMEnvelope(instrument->m_volumeEnvelope, header.volEnv, 0, 511);
  // The pitch and panning envelopes are stored around a midpoint, which the offsets shift so it
  // lands near 32.
  ConvertAMEnvelope(instrument->m_pitchEnvelope, header.pitchEnv, 4096, 128);
  ConvertAMEnvelope(instrument->m_panningEnvelope, header.panEnv, 32768, 1024);
  // Only the low byte of the 16-bit sweep is used.
  const AMAutoVibrato vibrato{header.vibratoType, static_cast<std::uint8_t>(header.vibratoSweep & 0xFF),
                              header.vibratoDepth, header.vibratoRate};

  std::uint16_t samplesRead = 0;
  for (const auto& entry : read_am_chunk_list(chunk, 2)) {
    // Only nested "RIFF" entries whose form is "AS  " count as samples.
    if (entry.header.id() != zrk::IO::magic_le("RIFF"))
      continue;
    zrk::IO::FileReader form = entry.data;
    if (!form.read_magic("AS  "))
      continue;
    // Reading stops after the number of samples the header names.
    if (samplesRead >= header.numSamples)
      break;
    samplesRead++;
    // Past the sample limit a sample is counted but gets no slot.
    if (sndFile.m_nSamples >= MaxSamples)
      continue;
    const std::uint16_t slot = ++sndFile.m_nSamples;
    zrk::IO::RiffChunkHeader sampChunk;
    // A missing or broken "SAMP" chunk ends this instrument's samples, keeping the slot already
    // taken.
    if (!form.read_struct(sampChunk) || sampChunk.id() != zrk::IO::magic_le("SAMP"))
      break;
    zrk::IO::FileReader sampData = form.read_chunk(sampChunk.data_length());
    AMSampleHeader sampleHeader;
    if (!sampData.read_struct(sampleHeader))
      break;
    const AMSampleFields fields =
        SampleFieldsOf(sampleHeader, ScaleAMLevel(sampleHeader.pan), ScaleAMLevel(sampleHeader.volume));
    FillAMSample(sndFile, slot, fields, vibrato);
    if (loadFlags & LoadSamples) {
      // The data starts at dataOffset + 4 within the chunk data. If that lies past the chunk,
      // decoding starts right after the header.
      const std::uint64_t dataStart = std::uint64_t{sampleHeader.dataOffset} + 4;
      if (dataStart <= sampData.length())
        sampData.seek(dataStart);
      DecodeAMSample(sndFile.m_Samples[slot], sampData);
    }
  }
}

void ReadAMOrders(OrderSequence& orders, zrk::IO::FileReader chunk) {
  if (!chunk.can_read(1))
    return;
  // The first byte is the count minus 1, so 0x0F gives 16 orders.
  const std::uint8_t count = static_cast<std::uint8_t>(chunk.read_int_le<std::uint8_t>() + 1);
  // If the entries are not all present, the order list is left unchanged.
  if (!chunk.can_read(count))
    return;
  orders.Resize(count);
  for (std::uint16_t i = 0; i < count; i++) {
    const std::uint8_t pattern = chunk.read_int_le<std::uint8_t>();
    orders[i] = pattern == 0xFF ? kOrderEndOfSong : pattern == 0xFE ? kOrderSkip : pattern;
  }
}

void ReadAMPatterns(CSoundFile& sndFile, const AMChunks& chunks, bool newLayout) {
  const auto patternChunks = chunks.get_all_chunks("PATT");
  // At most 256 pattern slots are reserved, however many chunks there are.
  sndFile.m_Patterns.SetCount(static_cast<std::uint16_t>(std::min<std::size_t>(patternChunks.size(), 256)));
  std::uint16_t highest = 0;
  for (zrk::IO::FileReader chunk : patternChunks) {
    // Each chunk holds a pattern number byte, a 32-bit length, and then that many bytes of pattern
    // data.
    const std::uint8_t number = chunk.read_int_le<std::uint8_t>();
    const std::uint32_t length = chunk.read_int_le<std::uint32_t>();
    zrk::IO::FileReader data = chunk.read_chunk(length);
    highest = std::max<std::uint16_t>(highest, number);
    if (!data.can_read(1))
      continue;
    // The first data byte is the row count minus 1.
    const std::uint32_t rows = data.read_int_le<std::uint8_t>() + 1u;
    // A pattern is filled only when its insert succeeds and the module has channels.
    if (sndFile.m_Patterns.Insert(number, rows) && sndFile.GetNumChannels() != 0)
      ReadAMPattern(data, sndFile.m_Patterns[number], newLayout);
  }
  // Orders may name patterns that the file leaves out; they play as empty patterns.
  for (std::uint16_t pat = 0; pat < highest; pat++) {
    if (!sndFile.m_Patterns.IsValidIndex(pat))
      sndFile.m_Patterns.Insert(pat, 64);
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeAM(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  AMRiffHeader riff;
  // A header that is too short asks for more data. A wrong header is a definite mismatch.
  if (!file.read_struct(riff))
    return ProbeNeedMoreData;
  if (!riff.IsValid())
    return ProbeNoMatch;
  char form[4];
  if (!file.read_struct(form))
    return ProbeNeedMoreData;
  return IsAMForm(form) ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportAM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  AMFileHeader fileHeader;
  if (!file.read_struct(fileHeader) || !fileHeader.IsValid())
    return false;
  const bool newLayout = fileHeader.IsNewLayout();
  // The new layout pads chunks to even lengths and uses "INIT" for its song header, where the old
  // layout uses "MAIN".
  const zrk::IO::pos_type alignment = newLayout ? 2 : 1;
  const std::uint32_t headerId = zrk::IO::magic_le(newLayout ? "INIT" : "MAIN");

  // A header-only load passes the song header's id to the chunk scan. A full load reads the whole
  // chunk list.
  const AMChunks chunks = loadFlags == HeaderOnly
                              ? zrk::IO::ChunkCursor::read_chunks<zrk::IO::RiffChunkHeader>(file, alignment, headerId)
                              : read_am_chunk_list(file, alignment);
  if (!chunks.chunk_exists(headerId))
    return false;
  zrk::IO::FileReader songChunk = chunks.get_chunk(headerId);
  AMSongHeader songHeader;
  // At least one channel is required, and a panning byte for each channel must follow the song
  // header.
  if (!songChunk.read_struct(songHeader) || songHeader.channels == 0 || !songChunk.can_read(songHeader.channels))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  // The form's length says where the file ends: a shorter one was cut.
  file.note_described_end(sizeof(AMRiffHeader) + std::uint64_t{fileHeader.riff.length});
  InitializeForLoad(ModTypeJ2b);
  m_SongFlags = SongItOldEffects | SongItCompatibleGxx;
  // A clear bit 0 means linear slides, and a set bit means Amiga slides.
  if (!(songHeader.flags & 0x01))
    m_SongFlags |= SongLinearSlides;
  m_nChannels = std::min<std::uint16_t>(songHeader.channels, MaxPatternChannels);
  m_nDefaultSpeed = songHeader.speed;
  // A tempo of 125 becomes 1250000 internally.
  m_nDefaultTempo = songHeader.tempo * 10000u;
  m_nDefaultGlobalVolume = songHeader.globalVolume * 2u;

  m_modFormat.typeLong = newLayout ? "Galaxy Sound System (new version)" : "Galaxy Sound System (old version)";
  m_modFormat.type = "j2b";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, songHeader.title);

  for (std::uint16_t chn = 0; chn < m_nChannels; chn++) {
    ChannelSettings& settings = m_ChannelSettings[chn];
    settings = ChannelSettings{};
    // One panning byte is read per kept channel. Bytes for channels past the cap are left unread.
    const std::uint8_t pan = songChunk.read_int_le<std::uint8_t>();
    // New layout: above 128 mutes the channel, otherwise the pan is doubled. Old layout: 128 and
    // up mutes, otherwise the pan is multiplied by 4 and capped at 256, so 100 gives 256.
    if (newLayout ? pan > 128 : pan >= 128)
      settings.m_flags = ChnMute;
    else
      settings.m_pan = static_cast<std::uint16_t>(newLayout ? pan * 2 : std::min(pan * 4, 256));
  }

  // The order chunk is optional.
  if (chunks.chunk_exists("ORDR"))
    ReadAMOrders(Order(), chunks.get_chunk("ORDR"));
  if (loadFlags & LoadPatterns)
    ReadAMPatterns(*this, chunks, newLayout);

  // Instruments come last. Their sample slots are appended in chunk order, and each instrument's
  // map offset depends on the samples read before it.
  if (newLayout) {
    for (const zrk::IO::FileReader& chunk : chunks.get_all_chunks("RIFF"))
      ReadAMInstrument(*this, chunk, loadFlags);
  } else {
    ReadAMFFInstruments(*this, chunks, loadFlags);
  }
  return true;
}

}  // namespace Korvane
