// The probes and readers of the two unrelated trackers that save ".ams" files, Extreme's Tracker
// and Velvet Studio, and the pattern decoder they share. Their packed sample data is unpacked by the
// sample data decoder. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// 16726 is twice the 8363 divisor used below, so a stored rate of 0 behaves like a stored rate of
// 8363.
constexpr std::uint32_t kDefaultAmsRate = 16726;

// A length byte and that many characters, cut to the field.
std::string ReadAMSString(zrk::IO::FileReader& file, std::size_t keep) {
  // A length byte is followed by that many characters. A short read shrinks the text, space
  // padding is trimmed, and the result is cut to keep characters.
  const auto length = file.read_int_le<std::uint8_t>();
  std::string text(length, '\0');
  const auto read = file.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(text.data()), text.size()));
  text.resize(read.size());
  text = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, text.data(), text.size());
  if (text.size() > keep)
    text.resize(keep);
  return text;
}

std::uint16_t AMSVolume(std::uint8_t volume) {
  // Maps 0..127 to 0..256 with rounding; values above 127 count as 127. For example, 127 gives 256
  // and 64 gives 129.
  return static_cast<std::uint16_t>((std::min<int>(volume, 127) * 256 + 64) / 127);
}

void ApplyAMSPanFinetune(SampleRecord& sample, std::uint8_t panFinetune, std::uint16_t rate, std::int8_t transpose) {
  // A byte above 15 carries a pan in its high nibble, which is stored as 0x10..0xF0.
  if (panFinetune > 15) {
    sample.m_pan = panFinetune & 0xF0;
    sample.m_flags |= SampleFlagPanning;
  }
  const std::uint64_t baseRate = rate == 0 ? kDefaultAmsRate : rate * 2u;
  // The low nibble becomes a signed high-nibble finetune. For example, 0x08 becomes 0x80 (-128).
  const auto finetune = static_cast<std::int8_t>((panFinetune & 0x0F) << 4);
  // The result of TransposeToRate is scaled by the sample's base rate over 8363. A stored rate of
  // 100 gives a base rate of 200.
  sample.m_c5Rate = static_cast<std::uint32_t>(TransposeToRate(transpose, finetune) * baseRate / 8363);
}

// This header follows the 7-byte "Extreme" magic.
struct AMSFileHeader {
  std::uint8_t versionLow;
  std::uint8_t versionHigh;
  std::uint8_t channelConfig;
  std::uint8_t sampleCount;
  uint16le patternCount;
  uint16le orderCount;
  std::uint8_t midiChannels;
  uint16le extraSize;

  std::uint64_t BytesAfterHeader() const {
    // A lower bound on the bytes that follow, used to reject short files. For example, extraSize
    // 0, 2 samples, 3 patterns and 4 orders need 3 + 36 + 12 + 8 = 59 bytes.
    return 3ull + extraSize + 18ull * sampleCount + 4ull * patternCount + 2ull * orderCount;
  }
};
static_assert(sizeof(AMSFileHeader) == 11);

struct AMSSampleHeader {
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
  std::uint8_t panFinetune;
  uint16le sampleRate;
  std::uint8_t volume;
  std::uint8_t flags;  // 0x80 or 0x04: 16-bit; 0x01 or 0x02: packed

  // Loop points are clamped to the length, and a loop is set only when start < end. This format
  // has no ping-pong or reverse flag.
  void ToSample(SampleRecord& sample) const {
    sample.ResetForType(ModTypeAms);
    sample.m_length = length;
    sample.m_loopStart = std::min<std::uint32_t>(loopStart, length);
    sample.m_loopEnd = std::min<std::uint32_t>(loopEnd, length);
    sample.m_volume = AMSVolume(volume);
    ApplyAMSPanFinetune(sample, panFinetune, sampleRate, 0);
    if (sample.m_loopStart < sample.m_loopEnd)
      sample.m_flags |= SampleFlagLoop;
    // 0x84 covers both 16-bit bits.
    if (flags & 0x84)
      sample.m_flags |= SampleFlag16Bit;
  }
  bool IsPacked() const { return (flags & 0x03) != 0; }
};
static_assert(sizeof(AMSSampleHeader) == 17);

// This header follows the magic and the title string.
struct AMS2FileHeader {
  std::uint8_t versionLow;
  std::uint8_t versionHigh;
  std::uint8_t instrumentCount;
  uint16le patternCount;
  uint16le orderCount;

  std::uint64_t BytesAfterHeader() const {
    return 47ull + 2ull * instrumentCount + 4ull * patternCount + 2ull * orderCount;
  }
  // Only versions 2.00 to 2.02 are accepted.
  bool IsValid() const { return versionHigh == 2 && versionLow <= 2; }
};
static_assert(sizeof(AMS2FileHeader) == 7);

// The 20-byte sample header read after each sample name. relativeNote is passed on as the
// transpose.
struct AMS2SampleHeader {
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
  std::uint8_t unused[2];
  std::uint8_t panFinetune;
  uint16le sampleRate;
  std::int8_t relativeNote;
  std::uint8_t volume;
  std::uint8_t flags;  // 0x04 16-bit, 0x08 loop, 0x10 ping-pong, 0x40 backwards, 0x03 packed

  void ToSample(SampleRecord& sample) const {
    sample.ResetForType(ModTypeAms);
    sample.m_length = length;
    sample.m_loopStart = std::min<std::uint32_t>(loopStart, length);
    sample.m_loopEnd = std::min<std::uint32_t>(loopEnd, length);
    ApplyAMSPanFinetune(sample, panFinetune, sampleRate, relativeNote);
    sample.m_volume = AMSVolume(volume);
    if (flags & 0x04)
      sample.m_flags |= SampleFlag16Bit;
    // Ping-pong and reverse are applied only when flag 0x08 is set and the clamped loop is not
    // empty.
    if ((flags & 0x08) && sample.m_loopStart < sample.m_loopEnd) {
      sample.m_flags |= SampleFlagLoop;
      if (flags & 0x10)
        sample.m_flags |= SampleFlagPingPongLoop;
      if (flags & 0x40)
        sample.m_flags |= SampleFlagReverse;
    }
  }
};
static_assert(sizeof(AMS2SampleHeader) == 20);

// Bits 0..11 of fadeOutAndShift are the fade-out and bits 12..13 the pitch envelope shift.
// envelopeFlags holds 3 bits per envelope plus the sustain-type loop bits.
struct AMS2InstrumentRecord {
  std::uint8_t sharedInstrument;
  uint16le fadeOutAndShift;
  uint16le envelopeFlags;
};
static_assert(sizeof(AMS2InstrumentRecord) == 5);

void ReadAMSEnvelope(zrk::IO::FileReader& file, Envelope& envelope) {
  std::uint8_t head[5] = {};
  // Of the 5 head bytes, byte 0 is not used.
  file.read_struct_partial(head);
  const std::uint8_t sustain = head[1], loopStart = head[2], loopEnd = head[3], count = head[4];
  // All 3 × count point bytes are consumed, even when fewer than count points are kept, so the
  // next field starts in the right place.
  zrk::IO::FileReader points = file.read_chunk(3u * count);
  envelope = Envelope{};
  // Fewer than 2 points leaves the envelope empty.
  if (count < 2)
    return;
  std::uint16_t tick = 0;
  for (std::uint8_t i = 0; i < std::min<std::uint8_t>(count, 64); i++) {
    std::uint8_t point[3] = {};
    points.read_struct_partial(point);
    if (i > 0) {
      // The delta is 9 bits: byte 0 plus bit 0 of byte 1 as bit 8. For example, 0x20 and 0x01 give
      // 288. A zero delta counts as 1, so ticks keep increasing.
      const int delta = point[0] | ((point[1] & 1) << 8);
      tick = static_cast<std::uint16_t>(tick + std::max(delta, 1));
    }
    envelope.m_points.push_back({tick, point[2]});
  }
  // Sustain is a single point; start and end are both set to that point.
  envelope.m_sustainStart = envelope.m_sustainEnd = sustain;
  envelope.m_loopStart = loopStart;
  envelope.m_loopEnd = loopEnd;
}

// The effect of an entry as an internal command; None when it has none.
void ConvertAMSEffect(PatternCell& cell, PatternCell& fx, std::uint8_t command, std::uint8_t p) {
  // Commands below 0x10 are MOD effects. SetVolume moves to the volume column with its 0..128
  // range halved (100 gives 50, above 128 gives 64). E-group 0x80 is dropped, and panning nibbles
  // are scaled by 17 (0x0F gives 255).
  if (command < 0x10) {
    TranslateMODEffect(fx, command, p);
    if (fx.command == EffectType::SetVolume) {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = static_cast<std::uint8_t>(p > 128 ? 64 : (p + 1) / 2);
      fx.command = EffectType::None;
    } else if (fx.command == EffectType::ExtendedGroupE) {
      if (fx.param == 0x80)
        fx.command = EffectType::None;
      else
        ExtendedModToS3M(fx);
    } else if (fx.command == EffectType::SetPanning) {
      fx.param = static_cast<std::uint8_t>((p & 0x0F) * 17);
    }
    return;
  }
  const auto set = [&fx](EffectType type, int param) {
    fx.command = type;
    fx.param = static_cast<std::uint8_t>(param);
  };
  switch (command) {
  case 0x10:
    // Only parameters 0 and 1 give a command, S 0x9E or S 0x9F.
    if (p <= 1)
      set(EffectType::ExtendedGroupS, 0x9E + p);
    break;
  case 0x11:
  case 0x12:
    set(command == 0x11 ? EffectType::PitchSlideUp : EffectType::PitchSlideDown, 0xE0 + std::min<int>(p, 15));
    break;
  case 0x13: set(EffectType::Retrigger, p); break;
  case 0x15:
  case 0x16:
    set(command == 0x15 ? EffectType::SlideToNoteAndVolumeSlide : EffectType::VibratoAndVolumeSlide,
        0xF0 + std::min(p + 1, 16) / 2);
    break;
  case 0x18: set(EffectType::PanningSlide, p); break;
  case 0x1A: set(EffectType::VolumeSlide, p); break;
  // This uses the same halving rule as SetVolume in the volume column.
  case 0x1C: set(EffectType::SetChannelVolume, p > 128 ? 64 : (p + 1) / 2); break;
  case 0x1D: set(EffectType::PatternBreak, p); break;
  case 0x1E: {
    // Sub-command A gives ((x + 1) × 8) | 0x0F, so x = 3 gives 0x2F. B gives 0xF0 + (x + 1) / 2,
    // so x = 3 gives 0xF2.
    const int x = p & 0x0F;
    switch (p >> 4) {
    case 0x1: set(EffectType::PitchSlideUp, 0xF0 + x); break;
    case 0x2: set(EffectType::PitchSlideDown, 0xF0 + x); break;
    case 0xA: set(EffectType::VolumeSlide, ((x + 1) * 8) | 0x0F); break;
    case 0xB: set(EffectType::VolumeSlide, 0xF0 + std::min(x + 1, 16) / 2); break;
    default: break;
    }
    break;
  }
  case 0x20: set(EffectType::KeyRelease, p); break;
  case 0x21:
  case 0x22: set(command == 0x21 ? EffectType::PitchSlideUp : EffectType::PitchSlideDown, p); break;
  case 0x2A: set(EffectType::GlobalVolumeSlide, p); break;
  case 0x2C: set(EffectType::SetGlobalVolume, p); break;
  default:
    // Commands without an equivalent play nothing.
    break;
  }
}

// Two effects in one entry: they merge when they can, else the weaker one goes to the volume column.
void AddAMSEffect(PatternCell& cell, const PatternCell& fx) {
  // An effect that translated to nothing leaves the cell unchanged.
  if (fx.command == EffectType::None)
    return;
  if (cell.command == EffectType::None) {
    cell.command = fx.command;
    cell.param = fx.param;
    return;
  }
  EffectType command1 = cell.command, command2 = fx.command;
  std::uint8_t param1 = cell.param, param2 = fx.param;
  // When the two effects can be combined, the result replaces the cell's effect.
  if (CombineEffects(command1, param1, command2, param2)) {
    cell.command = command1;
    cell.param = param1;
    return;
  }
  EffectType moved = command2;
  std::uint8_t movedParam = param2;
  // The heavier effect keeps the effect column, and a tie goes to the new one. The other moves to
  // the volume column only if that column is free; otherwise it is lost.
  if (GetEffectWeight(command2) >= GetEffectWeight(command1)) {
    cell.command = command2;
    cell.param = param2;
    moved = command1;
    movedParam = param1;
  }
  if (cell.volcmd == VolumeEffectType::None) {
    const auto [volcmd, vol] = ConvertEffectToVolumeEffect(moved, movedParam, true);
    cell.volcmd = volcmd;
    cell.vol = vol;
  }
}

// An entry is a flags byte: bits 0..4 give the channel, bit 6 means no note byte, and bit 7 ends
// the row. 0xFF alone advances one row. Channels at or above the channel count are decoded into
// scratch and discarded, which keeps the stream aligned.
void ReadAMSPattern(zrk::IO::FileReader& data, bool velvetNotes, Pattern& pattern, std::uint16_t channels) {
  std::uint32_t row = 0;
  PatternCell scratch;
  while (row < pattern.GetNumRows() && data.can_read(1)) {
    const auto flags = data.read_int_le<std::uint8_t>();
    if (flags == 0xFF) {
      row++;
      continue;
    }
    const std::uint16_t chn = flags & 0x1F;
    scratch = PatternCell{};
    PatternCell& cell = chn < channels ? pattern.GetCell(row, chn) : scratch;
    bool moreEffects = true;
    if (!(flags & 0x40)) {
      const auto noteByte = data.read_int_le<std::uint8_t>();
      const std::uint8_t note = noteByte & 0x7F;
      // Bit 7 of the note byte says effect bytes follow. Entries without a note start with
      // effects.
      moreEffects = (noteByte & 0x80) != 0;
      if (note == 1)
        cell.note = NoteKeyOff;
      else if (velvetNotes && note >= 2 && note <= 121)
        cell.note = static_cast<std::uint8_t>(note - 1);
      else if (!velvetNotes && note >= 12 && note <= 108)
        cell.note = static_cast<std::uint8_t>(std::min(note + 13, 120));
      // The instrument byte is present only when the note byte is.
      cell.instr = data.read_int_le<std::uint8_t>();
    }
    while (moreEffects && data.can_read(1)) {
      const auto command = data.read_int_le<std::uint8_t>();
      // Bit 7 of each effect byte says another effect byte follows. Bit 6 marks a 6-bit volume
      // with no parameter byte.
      moreEffects = (command & 0x80) != 0;
      if (command & 0x40) {
        cell.volcmd = VolumeEffectType::SetVolume;
        cell.vol = command & 0x3F;
        continue;
      }
      const auto param = data.read_int_le<std::uint8_t>();
      if ((command & 0x3F) > 0x2C) {
        // Commands above the table store their parameter under whatever command the cell holds.
        cell.param = param;
        continue;
      }
      PatternCell fx;
      // A fresh fx is used for each effect, so earlier commands never leak into the merge.
      ConvertAMSEffect(cell, fx, command & 0x3F, param);
      AddAMSEffect(cell, fx);
    }
    if (flags & 0x80)
      row++;
  }
}

// The song message of Extreme's Tracker: a byte with bit 7 set stands for that many spaces.
std::string ExpandAMSMessage(zrk::IO::FileReader& file, std::uint16_t length) {
  // length counts stored bytes, not output characters. For example, 0x85 expands to 5 spaces and
  // 0x80 to none.
  std::string text;
  for (std::uint16_t i = 0; i < length; i++) {
    const auto b = file.read_int_le<std::uint8_t>();
    if (b & 0x80)
      text.append(b & 0x7F, ' ');
    else
      text.push_back(static_cast<char>(b));
  }
  return text;
}

// Velvet Studio's message: 0xFF, a character and a count stand for a run.
std::string ExpandAMS2Message(zrk::IO::FileReader& file, std::uint32_t packedLength) {
  std::string text;
  for (std::uint32_t i = 0; i < packedLength; i++) {
    const auto b = file.read_int_le<std::uint8_t>();
    // The run is expanded only when two more stored bytes remain. A 0xFF near the end is kept as a
    // plain character. The i += 2 counts the character and count bytes.
    if (b == 0xFF && packedLength - i > 2) {
      const auto c = file.read_int_le<std::uint8_t>();
      const auto count = file.read_int_le<std::uint8_t>();
      text.append(count, static_cast<char>(c));
      i += 2;
    } else {
      text.push_back(static_cast<char>(b));
    }
  }
  return text;
}

std::string RecodeAMSText(CharEncoding from, const std::string& text) {
  // Text is decoded from the given variant charset and re-encoded as CP437, the charset each
  // loader records.
  return from_ustring(CharEncoding::CP437, to_ustring(from, text));
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeAMSExtreme(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  // The 7-byte magic is checked before the header is needed.
  if (!file.can_read(7))
    return ProbeNeedMoreData;
  if (!file.read_magic("Extreme"))
    return ProbeNoMatch;
  AMSFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (header.versionHigh != 1)
    return ProbeNoMatch;
  // The probe and the importer use the same size bound.
  return ProbeRequireBytes(file, fileSize, header.BytesAfterHeader());
}

bool CSoundFile::ImportAMSExtreme(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  AMSFileHeader header;
  if (!file.read_magic("Extreme") || !file.read_struct(header) || header.versionHigh != 1 ||
      !file.can_read(header.BytesAfterHeader()))
    return false;
  // The extra header block is skipped before anything else is read.
  file.skip(header.extraSize);
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeAms);
  m_SongFlags = SongItOldEffects | SongItCompatibleGxx;
  // The low 5 bits hold the channel count minus one, giving 1..32 channels. For example, 0x07
  // gives 8.
  m_nChannels = static_cast<std::uint16_t>((header.channelConfig & 0x1F) + 1);
  m_nSamples = header.sampleCount;
  ApplyAmigaPanning(true);
  m_modFormat.typeLong = "Extreme's Tracker";
  m_modFormat.type = "ams";
  m_modFormat.tracker =
      "Extreme's Tracker " + std::to_string(header.versionHigh) + "." + std::to_string(header.versionLow);
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);

  std::vector<bool> packed(m_nSamples + 1u, false);
  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    AMSSampleHeader sampleHeader;
    // The 17-byte sample headers come back to back. The packed flag is kept for the data pass at
    // the end.
    file.read_struct_partial(sampleHeader);
    sampleHeader.ToSample(m_Samples[smp]);
    packed[smp] = sampleHeader.IsPacked();
  }

  // The strings come in a fixed order: song name, then sample names, channel names and pattern
  // names.
  m_songName = ReadAMSString(file, 255);
  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++)
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(), ReadAMSString(file, 31));
  for (std::uint16_t chn = 0; chn < m_nChannels; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    CopyFixedNameField(m_ChannelSettings[chn].m_name, ReadAMSString(file, 19));
  }
  m_Patterns.SetCount(header.patternCount);
  for (std::uint16_t pat = 0; pat < header.patternCount; pat++) {
    const std::string name = ReadAMSString(file, 10);
    // The name is read even when the pattern cannot be created, so the position stays correct.
    if (m_Patterns.Insert(pat, 64))
      m_Patterns[pat].SetName(name);
  }

  const auto messageLength = file.read_int_le<std::uint16_t>();
  // The message is expanded only when all its stored bytes are available. It is then split into
  // lines of 76 characters.
  if (file.can_read(messageLength)) {
    const std::string text = RecodeAMSText(CharEncoding::CP437Umlauts, ExpandAMSMessage(file, messageLength));
    m_songMessage.LoadFixedWidthLines(text.data(), text.size(), 76, 0);
  }

  OrderSequence& orders = Order();
  orders.Resize(header.orderCount);
  for (std::uint16_t ord = 0; ord < header.orderCount; ord++)
    orders[ord] = file.read_int_le<std::uint16_t>();

  // Each pattern is a 32-bit size and a chunk of that size, so the decoder cannot read past its
  // pattern. Chunks are consumed even when patterns are not loaded, so the samples that follow are
  // reached.
  for (std::uint16_t pat = 0; pat < header.patternCount && file.can_read(4); pat++) {
    const auto size = file.read_int_le<std::uint32_t>();
    zrk::IO::FileReader data = file.read_chunk(size);
    if ((loadFlags & LoadPatterns) && m_Patterns.IsValidIndex(pat))
      ReadAMSPattern(data, false, m_Patterns[pat], m_nChannels);
  }

  // Sample data follows the patterns in sample order. Each sample is AMS-packed or signed PCM as
  // its header said.
  if (loadFlags & LoadSamples) {
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
      SampleRecord& sample = m_Samples[smp];
      SampleDataFormat(sample.m_flags & SampleFlag16Bit ? 16 : 8, SampleChannelLayout::Mono,
                       SampleByteOrder::LittleEndian,
                       packed[smp] ? SampleEncoding::AmsPacked : SampleEncoding::SignedPcm)
          .DecodeInto(sample, file);
    }
  }
  return true;
}

namespace {

// Volume envelope values 0..127 to 0..64, panning 0..255 to 0..64, pitch centred on 128 and shifted.
void ConvertAMS2EnvelopeValues(InstrumentRecord& instrument, int pitchShift) {
  for (EnvelopePoint& point : instrument.m_volumeEnvelope.m_points)
    point.value = static_cast<std::uint8_t>(point.value >= 126 ? 64 : (64 * point.value + 64) / 127);
  for (EnvelopePoint& point : instrument.m_panningEnvelope.m_points)
    point.value = static_cast<std::uint8_t>((64 * point.value + 128) / 255);
  for (EnvelopePoint& point : instrument.m_pitchEnvelope.m_points) {
    // With shift s, (v − 128) × 2^s + 4 is floor-divided by 8 and re-centred. For example, s = 0
    // and v = 136 give 129, s = 3 and v = 136 give 136, and s = 0 and v = 120 give 127.
    const std::int64_t scaled = (static_cast<std::int64_t>(point.value) - 128) * (std::int64_t{1} << pitchShift) + 4;
    const std::int64_t floored = scaled >= 0 ? scaled / 8 : -((-scaled + 7) / 8);
    point.value = static_cast<std::uint8_t>(floored + 128);
  }
}

void ApplyAMS2EnvelopeFlags(InstrumentRecord& instrument, std::uint16_t flags) {
  // Envelope k (volume, panning, pitch) reads flag bits 3k..3k+2: 4 enables it, 1 sets a loop and
  // 2 sets a sustain.
  Envelope* envelopes[3] = {&instrument.m_volumeEnvelope, &instrument.m_panningEnvelope, &instrument.m_pitchEnvelope};
  static constexpr int kLoopIsSustainBit[3] = {9, 7, 5};
  for (int k = 0; k < 3; k++) {
    Envelope& env = *envelopes[k];
    const int group = (flags >> (3 * k)) & 7;
    env.m_flags = 0;
    if (group & 4)
      env.m_flags |= EnvelopeEnabled;
    if (group & 1)
      env.m_flags |= EnvelopeLoop;
    if (group & 2)
      env.m_flags |= EnvelopeSustain;
    // A sustain-type loop is a sustain range in this engine.
    if ((group & 1) && !(group & 2) && ((flags >> kLoopIsSustainBit[k]) & 1)) {
      env.m_sustainStart = env.m_loopStart;
      env.m_sustainEnd = env.m_loopEnd;
      env.m_flags = static_cast<std::uint8_t>((env.m_flags & ~EnvelopeLoop) | EnvelopeSustain);
    }
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeAMSVelvet(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  if (!file.can_read(7))
    return ProbeNeedMoreData;
  // This is the same 7-byte magic the importer checks.
  if (!file.read_magic("AMShdr\x1A"))
    return ProbeNoMatch;
  if (!file.can_read(1))
    return ProbeNeedMoreData;
  const auto titleLength = file.read_int_le<std::uint8_t>();
  if (!file.can_read(titleLength))
    return ProbeNeedMoreData;
  // The title is skipped so the fixed header after it can be checked.
  file.seek_relative(titleLength);
  AMS2FileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, header.BytesAfterHeader());
}

bool CSoundFile::ImportAMSVelvet(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  if (!file.read_magic("AMShdr\x1A") || !file.can_read(1))
    return false;
  // The title is read the same way the probe skipped it.
  const std::string title = ReadAMSString(file, 255);
  AMS2FileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.BytesAfterHeader()))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeAms);
  m_songName = title;
  // Velvet Studio songs always get 32 channels and are built from instruments rather than plain
  // samples.
  m_nChannels = 32;
  m_nInstruments = header.instrumentCount;
  ApplyAmigaPanning(true);
  m_modFormat.typeLong = "Velvet Studio";
  m_modFormat.type = "ams";
  m_modFormat.tracker = "Velvet Studio " + std::to_string(header.versionHigh) + "." +
                        (header.versionLow < 10 ? "0" : "") + std::to_string(header.versionLow);
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);

  std::uint16_t flags = 0;
  if (header.versionLow < 2) {
    // Before version 2.02, the tempo is one byte (at least 32), the speed at least 1, and the
    // flags one byte.
    m_nDefaultTempo = std::max<std::uint8_t>(file.read_int_le<std::uint8_t>(), 32) * 10000u;
    m_nDefaultSpeed = std::max<std::uint8_t>(file.read_int_le<std::uint8_t>(), 1);
    flags = file.read_int_le<std::uint8_t>();
  } else {
    // From version 2.02, the tempo is 16-bit in 1/256 steps with a minimum of 0x2000. For example,
    // 0x7D00 gives 1250000, which is 125 × 10000. Three bytes are then skipped and the flags are
    // 16 bits.
    m_nDefaultTempo = std::max<std::uint16_t>(file.read_int_le<std::uint16_t>(), 0x2000) * 10000u / 256u;
    m_nDefaultSpeed = std::max<std::uint8_t>(file.read_int_le<std::uint8_t>(), 1);
    file.skip(3);
    flags = file.read_int_le<std::uint16_t>();
  }
  m_SongFlags = SongItOldEffects | SongItCompatibleGxx;
  if (flags & 0x40)
    m_SongFlags |= SongLinearSlides;

  // Per sample: bit 15 packed, bits 8-14 its index in the instrument, bits 0-7 the instrument whose
  // sample data it shares (0 = its own).
  std::vector<std::uint16_t> sampleSettings(1, 0);
  // This records each instrument's first global sample slot, which is used to locate shared sample
  // data. It stays 0 for instruments that add no samples.
  std::array<std::uint16_t, 256> firstSample{};
  for (std::uint16_t ins = 1; ins <= header.instrumentCount; ins++) {
    // If no instrument slot can be had, the instrument loop stops.
    InstrumentRecord* instrument = TakeInstrumentSlot(ins, 0);
    if (instrument == nullptr || !file.can_read_declared(1))
      break;
    CopyFixedNameField(instrument->m_name, ReadAMSString(file, 31));
    const auto sampleCount = file.read_int_le<std::uint8_t>();
    // An instrument without samples ends at its count, so its map, envelopes and record are not
    // read.
    if (sampleCount == 0)
      continue;
    std::array<std::uint8_t, 120> sampleMap{};
    // Version 2.00 maps only 96 notes, which are placed at entries 12..107. The rest stay 0,
    // meaning the instrument's first sample. In later versions, a map that cannot be read skips
    // the instrument.
    if (header.versionLow == 0) {
      file.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(sampleMap.data() + 12), 96));
    } else if (file.can_read_declared(120)) {
      file.read_struct(sampleMap);
    } else {
      continue;
    }
    // Map entries are relative to the next free slot. For example, with 5 samples so far, entry 2
    // maps to sample 8. Results are capped at the last slot.
    const std::uint32_t first = m_nSamples + 1u;
    firstSample[ins] = static_cast<std::uint16_t>(std::min<std::uint32_t>(first, MaxSampleSlots - 1));
    for (std::size_t k = 0; k < sampleMap.size(); k++)
      instrument->m_sampleMap[k] =
          static_cast<std::uint16_t>(std::min<std::uint32_t>(first + sampleMap[k], MaxSampleSlots - 1));

    // The three envelopes come in order volume, panning, pitch, followed by the 5-byte record.
    ReadAMSEnvelope(file, instrument->m_volumeEnvelope);
    ReadAMSEnvelope(file, instrument->m_panningEnvelope);
    ReadAMSEnvelope(file, instrument->m_pitchEnvelope);
    AMS2InstrumentRecord record;
    file.read_struct_partial(record);
    instrument->m_fadeOut = record.fadeOutAndShift & 0x0FFF;
    // The flags are applied before the values are scaled.
    ApplyAMS2EnvelopeFlags(*instrument, record.envelopeFlags);
    ConvertAMS2EnvelopeValues(*instrument, (record.fadeOutAndShift >> 12) & 3);

    for (std::uint32_t i = 0; i < sampleCount; i++) {
      const std::uint32_t slot = first + i;
      // Once the slots run out, this instrument's remaining samples are not read.
      if (slot >= MaxSampleSlots) {
        file.skip(sizeof(AMS2SampleHeader));
        break;
      }
      const std::string name = ReadAMSString(file, 31);
      CopyFixedNameField(m_szNames[slot].data(), m_szNames[slot].size(), name);
      AMS2SampleHeader sampleHeader;
      file.read_struct_partial(sampleHeader);
      sampleHeader.ToSample(m_Samples[slot]);
      sampleSettings.resize(slot + 1, 0);
      // For example, a packed sample at index 2 that shares instrument 3's data gives 0x8203.
      sampleSettings[slot] = static_cast<std::uint16_t>(((sampleHeader.flags & 0x03) ? 0x8000 : 0) | ((i & 0x7F) << 8) |
                                                        record.sharedInstrument);
    }
    // The sample count grows by the declared count, capped at the last slot.
    m_nSamples = static_cast<std::uint16_t>(std::min<std::uint32_t>(m_nSamples + sampleCount, MaxSampleSlots - 1));
  }
  // This makes sure every sample has a settings entry, zero when none was written.
  sampleSettings.resize(m_nSamples + 1u, 0);

  // The artist string is decoded from the CP437Digits variant.
  m_songArtist = zrk::ustring_bytes(to_ustring(CharEncoding::CP437Digits, ReadAMSString(file, 255)));
  for (std::uint16_t chn = 0; chn < 32; chn++) {
    m_ChannelSettings[chn] = ChannelSettings{};
    CopyFixedNameField(m_ChannelSettings[chn].m_name, ReadAMSString(file, 19));
  }

  // An 11-byte block introduces the message; its first 4 bytes give the stored length, including
  // those 11 bytes. If the block is missing, the load ends here with no orders or patterns.
  std::uint8_t messageHead[11];
  if (!file.read_struct(messageHead))
    return true;
  const std::uint32_t packedLength =
      messageHead[0] | (messageHead[1] << 8) | (messageHead[2] << 16) | (std::uint32_t{messageHead[3]} << 24);
  // The message is expanded only when the rest is available. It is then split into lines of 74
  // characters.
  if (packedLength > 11 && file.can_read(packedLength - 11)) {
    const std::string text = RecodeAMSText(CharEncoding::CP437Digits, ExpandAMS2Message(file, packedLength - 11));
    m_songMessage.LoadFixedWidthLines(text.data(), text.size(), 74, 0);
  }

  OrderSequence& orders = Order();
  orders.Resize(header.orderCount);
  for (std::uint16_t ord = 0; ord < header.orderCount; ord++)
    orders[ord] = file.read_int_le<std::uint16_t>();

  if (loadFlags & LoadPatterns)
    m_Patterns.SetCount(header.patternCount);
  // Pattern chunks are consumed even when patterns are not loaded, so the sample data that follows
  // is reached.
  for (std::uint16_t pat = 0; pat < header.patternCount && file.can_read_declared(4); pat++) {
    const auto size = file.read_int_le<std::uint32_t>();
    zrk::IO::FileReader data = file.read_chunk(size);
    if (!(loadFlags & LoadPatterns))
      continue;
    // Each pattern starts with its row count minus one and a skipped byte, then its name. For
    // example, 63 gives 64 rows.
    const std::uint32_t rows = data.read_int_le<std::uint8_t>() + 1u;
    data.skip(1);
    if (m_Patterns.Insert(pat, rows)) {
      m_Patterns[pat].SetName(ReadAMSString(data, 10));
      ReadAMSPattern(data, true, m_Patterns[pat], m_nChannels);
    }
  }

  if (loadFlags & LoadSamples) {
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
      // Samples that share another instrument's data have none of their own in the file, so they
      // are not decoded here.
      if ((sampleSettings[smp] & 0xFF) != 0)
        continue;
      SampleRecord& sample = m_Samples[smp];
      SampleDataFormat(sample.m_flags & SampleFlag16Bit ? 16 : 8, SampleChannelLayout::Mono,
                       SampleByteOrder::LittleEndian,
                       (sampleSettings[smp] & 0x8000) ? SampleEncoding::AmsPacked : SampleEncoding::SignedPcm)
          .DecodeInto(sample, file);
    }
    // Samples that reuse another instrument's sample data get a copy of it.
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
      const std::uint8_t shared = sampleSettings[smp] & 0xFF;
      if (shared == 0 || shared > header.instrumentCount || firstSample[shared] == 0)
        continue;
      // The source is the shared instrument's first slot plus this sample's index within its own
      // instrument. For example, first slot 10 and index 3 give sample 13.
      const std::uint32_t source = firstSample[shared] + ((sampleSettings[smp] >> 8) & 0x7F);
      // The source must exist, be a different sample and already hold data.
      if (source > m_nSamples || source == smp || !m_Samples[source].HasSampleData())
        continue;
      SampleRecord& sample = m_Samples[smp];
      const SampleRecord& from = m_Samples[source];
      sample.ReleaseData();
      // Only the 16-bit flag and the length are taken from the source; loop points stay as this
      // sample's own header set them.
      sample.m_flags =
          static_cast<std::uint16_t>((sample.m_flags & ~SampleFlag16Bit) | (from.m_flags & SampleFlag16Bit));
      sample.m_length = from.m_length;
      // The data is copied only when CreateData returns nonzero.
      if (sample.CreateData() != 0)
        std::memcpy(sample.m_data, from.m_data, sample.DataSizeBytes());
    }
  }
  return true;
}

}  // namespace Korvane
