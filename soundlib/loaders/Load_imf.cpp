// The probe and reader of Imago Orpheus modules: 32 channels, packed patterns with up to two effects
// per cell, and instruments each followed by their own samples, whose numbers count from the
// instrument's first sample. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/loaders/ShortenedPatterns.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint16_t kIMFChannels = 32;
constexpr std::size_t kIMFInstrumentBytes = 384;

// 16 bytes per channel, 32 of them at the end of the header.
struct IMFChannel {
  enum Status : std::uint8_t { On = 0, Muted = 1, Disabled = 2 };

  char name[12];
  std::uint8_t chorus;
  std::uint8_t reverb;
  std::uint8_t panning;  // 0..255
  std::uint8_t status;
};
static_assert(sizeof(IMFChannel) == 16);

// Little-endian header of 576 bytes (32 + 8 + 8 + 4 + 8 + 4 + 512), followed by 256 order bytes.
struct IMFFileHeader {
  char title[32];
  uint16le ordNum;
  uint16le patNum;
  uint16le insNum;
  uint16le flags;  // bit 0 linear slides
  std::uint8_t unused1[8];
  std::uint8_t tempo;  // ticks per row
  std::uint8_t bpm;
  std::uint8_t master;
  std::uint8_t amp;
  std::uint8_t unused2[8];
  char im10[4];
  IMFChannel channels[32];

  bool IsValid() const {
    if (!MagicEquals(im10, "IM10") || ordNum > 256 || insNum >= 256 || bpm < 32 || master > 64 || amp < 4 || amp > 127)
      return false;
    // Every channel status must be 0..2, and at least one channel must be on or muted.
    bool anyOn = false;
    for (const IMFChannel& channel : channels) {
      if (channel.status > IMFChannel::Disabled)
        return false;
      anyOn = anyOn || channel.status != IMFChannel::Disabled;
    }
    return anyOn;
  }
  // The least the file must hold after the header: 256 order bytes, the 4-byte length and
  // row-count prefix of each pattern, and one record per instrument. Example: 10 patterns and 5
  // instruments give 256 + 40 + 1920 = 2216.
  std::uint64_t BytesAfterHeader() const { return 256 + patNum * 4ull + insNum * std::uint64_t{kIMFInstrumentBytes}; }
};
static_assert(sizeof(IMFFileHeader) == 576);

struct IMFEnvelope {
  enum Flags : std::uint8_t { On = 0x01, Sustain = 0x02, Loop = 0x04 };

  std::uint8_t points;
  std::uint8_t sustain;
  std::uint8_t loopStart;
  std::uint8_t loopEnd;
  std::uint8_t flags;
  std::uint8_t unused[3];
};
static_assert(sizeof(IMFEnvelope) == 8);

struct IMFEnvelopeNode {
  uint16le tick;
  std::uint8_t value;
  std::uint8_t unused;
};
static_assert(sizeof(IMFEnvelopeNode) == 4);

struct IMFInstrument {
  enum EnvelopeKind { Volume = 0, Panning = 1, Filter = 2 };

  char name[32];
  // Index 0 is the note 12 slots into the internal key range; entries count from the instrument's
  // first sample.
  std::uint8_t map[120];  // relative sample per note from C-1
  std::uint8_t unused[8];
  // Three envelopes of 16 points each, indexed by EnvelopeKind.
  IMFEnvelopeNode nodes[3][16];
  IMFEnvelope env[3];
  uint16le fadeout;
  uint16le smpNum;
  char ii10[4];
};
static_assert(sizeof(IMFInstrument) == kIMFInstrumentBytes);

struct IMFSample {
  enum Flags : std::uint8_t { Loop = 0x01, PingPong = 0x02, SixteenBit = 0x04, Panning = 0x08 };

  char filename[13];
  std::uint8_t unused1[3];
  uint32le length;  // bytes
  uint32le loopStart;
  uint32le loopEnd;
  uint32le c5Speed;
  std::uint8_t volume;
  std::uint8_t panning;
  std::uint8_t unused2[14];
  std::uint8_t flags;
  std::uint8_t unused3[5];
  uint16le ems;
  uint32le dram;
  char is10[4];
};
static_assert(sizeof(IMFSample) == 64);

// IMF effect -> internal command; the parameters of the marked entries are converted below.
constexpr std::array<EffectType, 0x24> kIMFEffects = {
    EffectType::None,
    EffectType::SetSpeed,
    EffectType::SetTempo,
    EffectType::SlideToNote,
    EffectType::SlideToNoteAndVolumeSlide,
    EffectType::Vibrato,
    EffectType::VibratoAndVolumeSlide,
    EffectType::FineDepthVibrato,
    EffectType::Tremolo,
    EffectType::Arpeggio,
    EffectType::SetPanning,
    EffectType::PanningSlide,
    EffectType::SetVolume,
    EffectType::VolumeSlide,
    EffectType::VolumeSlide,
    EffectType::DetuneSet,
    EffectType::SemitoneStepUp,
    EffectType::SemitoneStepDown,
    EffectType::PitchSlideUp,
    EffectType::PitchSlideDown,
    EffectType::PitchSlideUp,
    EffectType::PitchSlideDown,
    EffectType::MacroTrigger,
    EffectType::MacroTrigger,
    EffectType::SampleOffset,
    EffectType::None,
    EffectType::KeyRelease,
    EffectType::Retrigger,
    EffectType::Tremor,
    EffectType::PositionJump,
    EffectType::PatternBreak,
    EffectType::SetGlobalVolume,
    EffectType::GlobalVolumeSlide,
    EffectType::ExtendedGroupS,
    EffectType::None,
    EffectType::None,
};

// Chooses by the high nibble and rebuilds the parameter around the low nibble. Examples: 0x35
// becomes 0x25, 0xE2 becomes 0x79, 0xE5 stays 0xE5, and anything from 0xF0 up becomes no effect.
std::pair<EffectType, std::uint8_t> ConvertIMFExtended(std::uint8_t param) {
  if (param >= 0xF0)
    return {EffectType::None, param};
  const std::uint8_t y = param & 0x0F;
  switch (param >> 4) {
  case 0x0:
  case 0xC:
  case 0xD: return {EffectType::ExtendedGroupS, param};
  case 0x3: return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x20 | y)};
  case 0x5: return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x30 | y)};
  case 0x8: return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x40 | y)};
  case 0xA: return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xB0 | y)};
  case 0xB: return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xE0 | y)};
  case 0xE: {
    static constexpr std::uint8_t kFilterModes[4] = {0x77, 0x77, 0x79, 0x7B};
    return {EffectType::ExtendedGroupS, y < 4 ? kFilterModes[y] : param};
  }
  default: return {EffectType::None, param};
  }
}

// One IMF effect and its parameter as an internal command.
std::pair<EffectType, std::uint8_t> ConvertIMFEffect(std::uint8_t effect, std::uint8_t param) {
  // Effect numbers past the end of the table give no command.
  if (effect >= kIMFEffects.size())
    return {EffectType::None, param};
  const EffectType command = kIMFEffects[effect];
  switch (effect) {
  case 0x0E:
    // Example conversions: 0 stays 0, 0xF0 becomes 0xEF, 0x0F becomes 0xFE, 0x05 becomes 0xF5, and
    // 0x30 becomes 0x3F.
    if (param == 0)
      return {command, 0};
    if (param == 0xF0)
      return {command, 0xEF};
    if (param == 0x0F)
      return {command, 0xFE};
    return {command, static_cast<std::uint8_t>(param <= 0x0F ? (param | 0xF0) : (param | 0x0F))};
  // Adds 0x80 with 8-bit wraparound, so 0x90 becomes 0x10.
  case 0x0F: return {command, static_cast<std::uint8_t>(param + 0x80)};
  case 0x14:
  // A nonzero high nibble gives 0xF0 | high (0x30 becomes 0xF3); otherwise the result is 0xE0 |
  // param (0x05 becomes 0xE5).
  case 0x15: return {command, static_cast<std::uint8_t>((param >> 4) ? (0xF0 | (param >> 4)) : (0xE0 | param))};
  // Reverses the range and halves it: 0 becomes 127 and 255 becomes 0.
  case 0x16: return {command, static_cast<std::uint8_t>(((255 - param) / 2) & 0x7F)};
  case 0x17: return {command, static_cast<std::uint8_t>(0x80 | (param & 0x0F))};
  // Doubles and caps the value: 0x40 becomes 0x80, and 0x90 becomes 255.
  case 0x1F: return {command, static_cast<std::uint8_t>(std::min(param * 2, 255))};
  case 0x21: return ConvertIMFExtended(param);
  default: return {command, param};
  }
}

// Volume is capped at 64, and panning is divided by 4 (255 becomes 63). Filter values are
// inverted, so 0 becomes 63 and 255 becomes 0.
std::uint8_t ConvertIMFEnvelopeValue(IMFInstrument::EnvelopeKind kind, std::uint8_t value) {
  switch (kind) {
  case IMFInstrument::Volume: return std::min<std::uint8_t>(value, 64);
  case IMFInstrument::Panning: return static_cast<std::uint8_t>(std::min(value / 4, 64));
  default: return static_cast<std::uint8_t>(std::min((255 - value) / 4, 64));
  }
}

void ConvertIMFEnvelope(const IMFInstrument& record, IMFInstrument::EnvelopeKind kind, Envelope& envelope) {
  const IMFEnvelope& settings = record.env[kind];
  envelope.m_flags = 0;
  if (settings.flags & IMFEnvelope::On)
    envelope.m_flags |= EnvelopeEnabled;
  if (settings.flags & IMFEnvelope::Sustain)
    envelope.m_flags |= EnvelopeSustain;
  if (settings.flags & IMFEnvelope::Loop)
    envelope.m_flags |= EnvelopeLoop;
  // Clamped to 2..16 so that an empty or oversized count still stays inside the 16 stored nodes.
  const std::size_t points = std::clamp<std::size_t>(settings.points, 2, 16);
  envelope.m_loopStart = settings.loopStart;
  envelope.m_loopEnd = settings.loopEnd;
  envelope.m_sustainStart = envelope.m_sustainEnd = settings.sustain;
  envelope.m_releaseNode = kEnvelopeNoReleaseNode;
  envelope.m_points.resize(points);
  std::uint16_t minTick = 0;
  for (std::size_t p = 0; p < points; p++) {
    // Ticks are forced to rise strictly: stored ticks 0, 10, 5 become 0, 10, 11.
    const std::uint16_t tick = std::max<std::uint16_t>(record.nodes[kind][p].tick, minTick);
    envelope.m_points[p] = {tick, ConvertIMFEnvelopeValue(kind, record.nodes[kind][p].value)};
    minTick = static_cast<std::uint16_t>(std::min<std::uint32_t>(tick + 1u, 0xFFFF));
  }

  const bool loop = (envelope.m_flags & EnvelopeLoop) != 0;
  // A loop that ends before the sustain point turns sustain off.
  if (loop && envelope.m_loopEnd < settings.sustain)
    envelope.m_flags &= ~EnvelopeSustain;
  // Orpheus leaves the loop one tick before its end point; without a point there the loop would
  // take one tick too many.
  if (loop && envelope.m_loopStart < envelope.m_loopEnd && envelope.m_loopEnd < envelope.m_points.size()) {
    // Example: with a loop end at tick 30 and the point before it at 20, a point at tick 29
    // carrying the envelope's value there is inserted at loopEnd, so loopEnd now names it. If the
    // previous point is already at 29, loopEnd moves back one instead.
    const EnvelopePoint end = envelope.m_points[envelope.m_loopEnd];
    if (envelope.m_points[envelope.m_loopEnd - 1u].tick + 1 < end.tick) {
      const std::uint16_t tick = static_cast<std::uint16_t>(end.tick - 1);
      const auto value = static_cast<std::uint8_t>(envelope.Evaluate(tick, 64, 64));
      envelope.m_points.insert(envelope.m_points.begin() + envelope.m_loopEnd, EnvelopePoint{tick, value});
    } else {
      envelope.m_loopEnd--;
    }
  }
}

void ConvertIMFInstrument(const IMFInstrument& record, InstrumentRecord& instrument, std::uint32_t firstSample) {
  CopyFixedNameField(instrument.m_name, zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, record.name));
  // An instrument without samples keeps its default sample map.
  if (record.smpNum != 0) {
    for (std::size_t note = 12; note < kInstrumentKeys; note++) {
      // Example: with firstSample 9, a map entry of 2 gives sample 11; numbers beyond MaxSamples
      // become 0.
      const std::uint32_t sample = record.map[note - 12] + firstSample;
      instrument.m_sampleMap[note] = static_cast<std::uint16_t>(sample <= MaxSamples ? sample : 0);
    }
  }
  instrument.m_fadeOut = record.fadeout;
  instrument.m_midiPitchWheelDepth = 1;
  ConvertIMFEnvelope(record, IMFInstrument::Volume, instrument.m_volumeEnvelope);
  ConvertIMFEnvelope(record, IMFInstrument::Panning, instrument.m_panningEnvelope);
  // The filter envelope goes into the pitch envelope slot and is marked as a filter only when it
  // is enabled.
  ConvertIMFEnvelope(record, IMFInstrument::Filter, instrument.m_pitchEnvelope);
  if (instrument.m_pitchEnvelope.IsEnabled())
    instrument.m_pitchEnvelope.m_flags |= EnvelopeFilter;
  // With no volume envelope and a fadeout of 0, the fadeout is set to 32767.
  if (!instrument.m_volumeEnvelope.IsEnabled() && instrument.m_fadeOut == 0)
    instrument.m_fadeOut = 32767;
}

void ReadIMFCellEffects(zrk::IO::FileReader& data, std::uint8_t mask, PatternCell& cell) {
  // Bits 6 and 7 together mean two effect pairs (4 bytes); either bit alone means one pair (2
  // bytes). A single SetVolume goes to the volume column instead.
  if ((mask & 0xC0) == 0xC0) {
    std::array<std::uint8_t, 4> bytes{};
    data.read_struct(bytes);
    const auto [command1, param1] = ConvertIMFEffect(bytes[0], bytes[1]);
    const auto [command2, param2] = ConvertIMFEffect(bytes[2], bytes[3]);
    PlaceTwoEffects(cell, command1, param1, command2, param2);
  } else if (mask & 0xC0) {
    const std::uint8_t effect = data.read_int_le<std::uint8_t>();
    const std::uint8_t param = data.read_int_le<std::uint8_t>();
    const auto [command, converted] = ConvertIMFEffect(effect, param);
    if (command == EffectType::SetVolume) {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = converted;
    } else {
      cell.command = command;
      cell.param = converted;
    }
  }
}

// Each mask byte names a channel in its low 5 bits, with 0x20 adding a note and instrument. A 0
// byte ends the row, and once data runs out the remaining rows stay empty.
void ReadIMFPattern(zrk::IO::FileReader data, Pattern& pattern, std::uint16_t channels,
                    const std::array<bool, kIMFChannels>& disabled) {
  std::uint32_t row = 0;
  while (row < pattern.GetNumRows()) {
    if (!data.can_read(1)) {
      row++;
      continue;
    }
    const std::uint8_t mask = data.read_int_le<std::uint8_t>();
    if (mask == 0) {
      row++;
      continue;
    }
    const std::uint16_t channel = mask & 0x1F;
    PatternCell scratch;
    // Cells for channels past the song's channel count are decoded into a throwaway cell, so their
    // bytes are still consumed.
    PatternCell& cell = channel < channels ? pattern.GetCell(row, channel) : scratch;
    if (mask & 0x20) {
      const std::uint8_t note = data.read_int_le<std::uint8_t>();
      cell.instr = data.read_int_le<std::uint8_t>();
      if (note == 0xA0) {
        cell.note = NoteKeyOff;
      } else if (note != 0xFF) {
        // Octave in the high nibble, semitone in the low: 0x34 gives 3 * 12 + 4 + 13 = 53. 0xA0 is
        // a key-off, and 0xFF means no note.
        const int value = (note >> 4) * 12 + (note & 0x0F) + 13;
        if (value <= NoteMax)
          cell.note = static_cast<std::uint8_t>(value);
      }
    }
    ReadIMFCellEffects(data, mask, cell);
    // A disabled channel never plays, so its song-wide commands must not either.
    if (channel < kIMFChannels && disabled[channel] && IsGlobalEffect(cell.command, cell.param)) {
      cell.command = EffectType::None;
      cell.param = 0;
    }
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeIMF(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  IMFFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, header.BytesAfterHeader());
}

bool CSoundFile::ImportIMF(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  IMFFileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.BytesAfterHeader()))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeImf);
  std::array<bool, kIMFChannels> disabled{};
  // Ends as the highest channel that is not disabled, plus one: if only channels 0 and 5 are
  // enabled, it is 6.
  m_nChannels = 0;
  for (std::uint16_t chn = 0; chn < kIMFChannels; chn++) {
    const IMFChannel& stored = header.channels[chn];
    ChannelSettings& settings = m_ChannelSettings[chn];
    settings = ChannelSettings{};
    CopyFixedNameField(settings.m_name, zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, stored.name));
    // Maps 0..255 onto 0..256: 255 becomes 256 and 128 stays 128.
    settings.m_pan = static_cast<std::uint16_t>(stored.panning * 256 / 255);
    if (stored.status != IMFChannel::On)
      settings.m_flags |= ChnMute;
    disabled[chn] = stored.status == IMFChannel::Disabled;
    if (!disabled[chn])
      m_nChannels = static_cast<std::uint16_t>(chn + 1);
  }
  m_modFormat.typeLong = "Imago Orpheus";
  m_modFormat.type = "imf";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);

  // Orpheus saves new modules with every channel but the first muted; they were meant to play.
  const bool onlyFirstPlays = header.channels[0].status == IMFChannel::On &&
                              std::all_of(header.channels + 1, header.channels + 16, [](const IMFChannel& channel) {
                                return channel.status == IMFChannel::Muted;
                              });
  if (onlyFirstPlays) {
    for (std::uint16_t chn = 1; chn < 16; chn++)
      m_ChannelSettings[chn].m_flags &= ~ChnMute;
  }

  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, header.title);
  if (header.flags & 0x01)
    m_SongFlags |= SongLinearSlides;
  else
    m_SongFlags &= ~SongLinearSlides;
  m_nSamples = 0;
  m_nDefaultSpeed = header.tempo;
  m_nDefaultTempo = header.bpm * 10000u;
  // A master volume of 0..64 is scaled to 0..256.
  m_nDefaultGlobalVolume = header.master * 4u;
  m_nSamplePreAmp = header.amp;
  m_nInstruments = header.insNum;

  std::array<std::uint8_t, 256> orderBytes{};
  file.read_struct(orderBytes);
  OrderSequence& orders = Order();
  orders.Resize(std::min<std::uint16_t>(header.ordNum, 256));
  for (std::size_t i = 0; i < orders.size(); i++)
    orders[i] = orderBytes[i] == 0xFF ? kOrderSkip : orderBytes[i];

  if (loadFlags & LoadPatterns)
    m_Patterns.SetCount(header.patNum);
  ShortenedPatterns shortened;
  for (std::uint16_t pat = 0; pat < header.patNum; pat++) {
    // The 4-byte prefix is read for every pattern, even when patterns are not loaded, so the
    // stream stays aligned. The length includes these 4 bytes, so a length of 4 or less yields
    // empty data.
    const std::uint16_t length = file.read_int_le<std::uint16_t>();
    const std::uint16_t rows = file.read_int_le<std::uint16_t>();
    const zrk::IO::FileReader data = file.read_chunk(length > 4 ? length - 4u : 0u);
    if (!(loadFlags & LoadPatterns))
      continue;
    // Every row ends with a 0 byte: rows beyond the data's length are not made.
    const std::uint32_t kept = shortened.Keep(pat, rows, data.length());
    if (m_Patterns.Insert(pat, kept))
      ReadIMFPattern(data, m_Patterns[pat], m_nChannels, disabled);
  }
  shortened.Report(*this);

  // Samples are numbered consecutively across instruments; each instrument's map counts from this
  // value, which grows by that instrument's sample count.
  std::uint32_t firstSample = 1;
  for (std::uint16_t ins = 1; ins <= header.insNum; ins++) {
    InstrumentRecord* instrument = TakeInstrumentSlot(ins);
    IMFInstrument record;
    if (!file.read_struct(record) || instrument == nullptr)
      continue;
    ConvertIMFInstrument(record, *instrument, firstSample);
    // Each sample header is followed directly by its data.
    for (std::uint16_t j = 0; j < record.smpNum; j++) {
      IMFSample sampleHeader{};
      file.read_struct(sampleHeader);
      const std::uint32_t number = firstSample + j;
      // A header without the IS10 tag is skipped, and no data is read for it.
      if (!MagicEquals(sampleHeader.is10, "IS10"))
        continue;
      // Consumed before the number check, so samples past MaxSamples still move the file on to the
      // next header.
      zrk::IO::FileReader data = file.read_chunk(sampleHeader.length);
      if (number > MaxSamples)
        continue;
      // Ends up as the highest sample number that was loaded.
      m_nSamples = static_cast<std::uint16_t>(number);
      SampleRecord& sample = m_Samples[number];
      sample.ResetForType(ModTypeNone);
      const std::string fileName =
          zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, sampleHeader.filename);
      CopyFixedNameField(sample.m_fileName, sizeof(sample.m_fileName), fileName);
      CopyFixedNameField(m_szNames[number].data(), m_szNames[number].size(), fileName);
      sample.m_c5Rate = sampleHeader.c5Speed;
      sample.m_length = sampleHeader.length;
      sample.m_loopStart = sampleHeader.loopStart;
      sample.m_loopEnd = sampleHeader.loopEnd;
      // Stored as 0..64 and scaled by 4.
      sample.m_volume = static_cast<std::uint16_t>(sampleHeader.volume * 4);
      sample.m_pan = sampleHeader.panning;
      if (sampleHeader.flags & IMFSample::Loop)
        sample.m_flags |= SampleFlagLoop;
      if (sampleHeader.flags & IMFSample::PingPong)
        sample.m_flags |= SampleFlagPingPongLoop;
      if (sampleHeader.flags & IMFSample::SixteenBit) {
        sample.m_flags |= SampleFlag16Bit;
        // Lengths are in bytes, so 16-bit samples are halved into frames.
        sample.m_length /= 2;
        sample.m_loopStart /= 2;
        sample.m_loopEnd /= 2;
      }
      if (sampleHeader.flags & IMFSample::Panning)
        sample.m_flags |= SampleFlagPanning;
      if ((loadFlags & LoadSamples) && sample.m_length != 0) {
        const SampleDataFormat format((sample.m_flags & SampleFlag16Bit) ? 16 : 8, SampleChannelLayout::Mono,
                                      SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm);
        format.DecodeInto(sample, data);
      }
    }
    firstSample += record.smpNum;
  }
  return true;
}

}  // namespace Korvane
