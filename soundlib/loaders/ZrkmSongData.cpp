// The own format's song properties and serialised song data (see the header).
#include "soundlib/loaders/ZrkmSongData.hpp"

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <string_view>

#include "soundlib/samples/ITInstruments.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/serialization/serial_reader.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// A property code as the uint32 its four bytes give when read little-endian.
constexpr std::uint32_t PropertyCode(const char (&bytes)[5]) {
  // Each byte goes through unsigned char before widening, so a byte above 0x7F cannot sign-extend
  // into the higher bytes; the first character becomes the lowest byte, matching the four code
  // bytes as they lie in the file.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
}

// "228" and the byte 4: the serialised own-format data begin here, not another property.
constexpr std::uint32_t kSerialisedDataStart = 0x04383232;
// ReadExtraChannelSettings starts here, so the first pan and volume pair of an "SnhC" entry
// belongs to channel 64.
constexpr std::size_t kFirstExtraChannel = 64;
// 16 bytes of 8 bits give at most 128 behaviour indices; bytes beyond these in a ".FSM" entry are
// not read.
constexpr std::size_t kMaxBehaviourBytes = 16;

// Every property code is made of printable ASCII; anything else means the block has ended.
bool LooksLikePropertyCode(std::uint32_t code) { return (code & 0x80808080u) == 0 && (code & 0x60606060u) != 0; }

std::string BytesOf(zrk::IO::FileReader data) {
  // Holds every byte left in the reader; an empty reader gives an empty string.
  std::string bytes(data.bytes_left(), '\0');
  data.read_raw(std::span<char>(bytes));
  return bytes;
}

// Settings of pattern channels 64 and up, which the IT header has no room for: pairs of pan and
// volume bytes in the header's convention.
void ReadExtraChannelSettings(CSoundFile& sndFile, zrk::IO::FileReader& data) {
  // Two bytes per pass; the loop ends when the entry runs out or the channels reach
  // MaxPatternChannels. The caller only passes even sizes up to 126, so there are at most 63
  // pairs.
  for (std::size_t channel = kFirstExtraChannel; data.bytes_left() > 0 && channel < MaxPatternChannels; ++channel) {
    const std::uint8_t pan = data.read_int_le<std::uint8_t>();
    const std::uint8_t volume = data.read_int_le<std::uint8_t>();
    // A pan byte of 0xFF leaves that channel's settings as they were.
    if (pan == 0xFF)
      continue;
    ChannelSettings& settings = sndFile.m_ChannelSettings[channel];
    settings.m_volume = volume;
    // Centre pan stays for positions 65 to 127 other than 100.
    settings.m_pan = 128;
    settings.m_flags = (pan & 0x80) ? std::uint32_t{ChnMute} : 0u;
    // The high bit was the mute flag. Positions 0 to 64 scale by 4, so 32 gives pan 128 and 64
    // gives 256; position 100 keeps the centre pan and adds surround.
    const std::uint8_t position = pan & 0x7F;
    if (position <= 64)
      settings.m_pan = static_cast<std::uint16_t>(position * 4);
    else if (position == 100)
      settings.m_flags |= ChnSurround;
  }
}

void ReadBehaviours(CSoundFile& sndFile, zrk::IO::FileReader& data) {
  // Reset first, so behaviours whose bits the entry leaves clear end up off.
  sndFile.m_playBehaviour.reset();
  for (std::size_t byteIndex = 0; byteIndex < kMaxBehaviourBytes && data.bytes_left() > 0; ++byteIndex) {
    const std::uint8_t bits = data.read_int_le<std::uint8_t>();
    for (std::size_t bit = 0; bit < 8; ++bit) {
      // Bit n of byte k is behaviour k*8+n, e.g. byte 1 bit 2 is behaviour 10; indices at or past
      // CompatBehaviourCount are dropped.
      const std::size_t behaviour = byteIndex * 8 + bit;
      if (behaviour < CompatBehaviourCount && (bits & (1u << bit)))
        sndFile.m_playBehaviour.set(behaviour);
    }
  }
}

void ReadCuePoints(CSoundFile& sndFile, zrk::IO::FileReader& data) {
  const std::uint16_t sample = data.read_int_le<std::uint16_t>();
  // Sample numbers count from 1; 0 or a number past the sample count skips the entry.
  if (sample == 0 || sample > sndFile.GetNumSamples())
    return;
  // Each cue point takes the next four bytes, or kCuePointUnset once fewer than four remain, so a
  // short entry unsets the later cue points.
  for (std::uint32_t& cue : sndFile.m_Samples[sample].m_cuePoints)
    cue = data.can_read(4) ? data.read_int_le<std::uint32_t>() : kCuePointUnset;
}

void ApplySongProperty(CSoundFile& sndFile, std::uint32_t code, zrk::IO::FileReader& data, bool ignoreChannelCount) {
  const std::uint64_t size = data.length();
  // The zero-valued u8, u16 and u32 below only pick the type T that the lambda reads from the
  // entry.
  const auto readInt = [&data, size]<typename T>(T) { return data.read_truncated_int_le<T>(size); };
  constexpr std::uint8_t u8 = 0;
  constexpr std::uint16_t u16 = 0;
  constexpr std::uint32_t u32 = 0;
  // Tempo arithmetic in 64 bits: a huge stored value must end at the format's maximum, not wrap.
  const auto setTempo = [&sndFile](std::uint64_t tempo) {
    sndFile.m_nDefaultTempo = static_cast<std::uint32_t>(std::min<std::uint64_t>(tempo, UINT32_MAX));
  };

  switch (code) {
  // The tempo is kept in ten-thousandths: "..TD" replaces the whole part and "DTFR" the fraction,
  // each keeping the other's part, so their order does not matter. From 1250000 (125.0), DTFR 5000
  // gives 1250000 + 5000 = 1255000; then ..TD 140 gives 5000 + 1400000 = 1405000.
  case PropertyCode("..TD"): setTempo(sndFile.m_nDefaultTempo % 10000 + std::uint64_t{readInt(u32)} * 10000); break;
  case PropertyCode("DTFR"):
    setTempo(sndFile.m_nDefaultTempo / 10000 * 10000 + std::uint64_t{readInt(u32)} % 10000);
    break;
  case PropertyCode("..PR"):
    // The stored restart position is ignored for XM modules.
    if (sndFile.GetType() != ModTypeXm)
      sndFile.Order().SetRestartPosition(readInt(u16));
    break;
  case PropertyCode("..MT"): sndFile.m_nTempoMode = static_cast<TickLengthRule>(readInt(u8)); break;
  case PropertyCode(".MMP"):
    // Only the type is stored; the load path builds the mix levels from it afterwards.
    sndFile.m_MixLevels.m_type = static_cast<MixLevelType>(readInt(u8));
    break;
  case PropertyCode(".VWC"): sndFile.m_dwCreatedWithVersion = VersionWord(readInt(u32)); break;
  case PropertyCode("VWSL"):
    // A zero version leaves the last-saved version as it was.
    if (const std::uint32_t version = readInt(u32); version != 0)
      sndFile.m_dwLastSavedWithVersion = VersionWord(version);
    break;
  case PropertyCode(".APS"): sndFile.m_nSamplePreAmp = readInt(u32); break;
  case PropertyCode("VTSV"): sndFile.m_nSynthVolume = readInt(u32); break;
  case PropertyCode(".VGD"): sndFile.m_nDefaultGlobalVolume = readInt(u32); break;
  case PropertyCode(".BPR"): sndFile.m_nDefaultRowsPerBeat = readInt(u32); break;
  case PropertyCode(".MPR"): sndFile.m_nDefaultRowsPerMeasure = readInt(u32); break;
  case PropertyCode("...C"):
    if (!ignoreChannelCount) {
      const std::uint16_t channels = readInt(u16);
      // The count is only raised, never lowered, and is capped at MaxPatternChannels.
      if (channels >= sndFile.m_nChannels)
        sndFile.m_nChannels = std::min<std::uint16_t>(channels, MaxPatternChannels);
    }
    break;
  case PropertyCode("SnhC"):
    // The settings come in pan and volume pairs, so odd sizes are skipped; 126 bytes is 63 pairs.
    if (size % 2 == 0 && size <= 126)
      ReadExtraChannelSettings(sndFile, data);
    break;
  case PropertyCode("SWNG"):
    // The swing data are read through a string stream built from the entry's bytes, and only when
    // the entry is longer than two bytes.
    if (size > 2) {
      std::istringstream in(BytesOf(data));
      sndFile.m_tempoSwing.ReadFrom(in);
    }
    break;
  case PropertyCode(".FSM"): ReadBehaviours(sndFile, data); break;
  case PropertyCode("AUTH"): {
    const std::string bytes = BytesOf(data);
    sndFile.m_songArtist = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, bytes.data(), bytes.size());
    break;
  }
  case PropertyCode("RSMP"): {
    const std::uint8_t resampling = readInt(u8);
    // Values 0 to 4 are kept; any larger value becomes 5.
    sndFile.m_nResampling = resampling > 4 ? 5 : resampling;
    break;
  }
  case PropertyCode("CUES"):
    // The entry must hold more than the two-byte sample number.
    if (size > 2)
      ReadCuePoints(sndFile, data);
    break;
  default: break;
  }
}

void ClampSongProperties(CSoundFile& sndFile) {
  const FormatLimits& limits = sndFile.GetModSpecifications();
  // The limits are converted to the same ten-thousandths as the tempo. The clamp is skipped when
  // the format's range is inverted, and the upper bound is also held to UINT32_MAX.
  const std::uint64_t minTempo = std::uint64_t{limits.tempoMinBpm} * 10000;
  const std::uint64_t maxTempo = std::uint64_t{limits.tempoMaxBpm} * 10000;
  if (maxTempo >= minTempo)
    sndFile.m_nDefaultTempo = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(sndFile.m_nDefaultTempo, minTempo, std::min<std::uint64_t>(maxTempo, UINT32_MAX)));
  // An unknown tick rule falls back to TickRuleClassic and a mix-level type above 5 falls back to
  // Preset0.
  if (sndFile.m_nTempoMode > TickRuleModern)
    sndFile.m_nTempoMode = TickRuleClassic;
  if (static_cast<std::uint8_t>(sndFile.m_MixLevels.m_type) > 5)
    sndFile.m_MixLevels.m_type = MixLevelType::Preset0;
  sndFile.m_nDefaultGlobalVolume = std::min<std::uint32_t>(sndFile.m_nDefaultGlobalVolume, 256);
  sndFile.m_nDefaultRowsPerBeat = std::min<std::uint32_t>(sndFile.m_nDefaultRowsPerBeat, 65536);
  sndFile.m_nDefaultRowsPerMeasure = std::min<std::uint32_t>(sndFile.m_nDefaultRowsPerMeasure, 65536);
}

}  // namespace

bool ReadSongPropertyChunks(CSoundFile& sndFile, zrk::IO::FileReader& file, bool ignoreChannelCount, bool* present) {
  if (!file.read_magic("SKRZ"))
    return false;
  if (present != nullptr)
    *present = true;
  // Behaviours are cleared even when the block has no ".FSM" entry.
  sndFile.m_playBehaviour.reset();

  // Each entry starts with a four-byte code and a two-byte size.
  while (file.can_read(7)) {
    const std::uint32_t code = file.read_int_le<std::uint32_t>();
    const std::uint16_t size = file.read_int_le<std::uint16_t>();
    if (code == kSerialisedDataStart) {
      // Steps back over the six header bytes just read, so ReadZRKMSongData finds the serialised
      // data at the reader's position.
      file.seek(file.position() - 6);
      break;
    }
    // A code that is not printable, or a size longer than what remains, ends the block with the
    // reader after that header.
    if (!LooksLikePropertyCode(code) || !file.can_read(size))
      break;
    // Each property gets a reader of exactly `size` bytes, so an entry whose reading goes wrong
    // cannot read into the next one.
    zrk::IO::FileReader data = file.read_chunk(size);
    ApplySongProperty(sndFile, code, data, ignoreChannelCount);
  }

  // Runs even when no entry was read, so the module's current values are clamped too.
  ClampSongProperties(sndFile);
  return true;
}

// --- the serialised block ---------------------------------------------------------------------------

void ReadInstrumentTuningMap(std::istream& in, CSoundFile& sndFile, CharEncoding nameEncoding, bool layoutA) {
  if (!sndFile.m_pTunings)
    sndFile.m_pTunings = std::make_unique<TuningSet>();
  // Instruments, their count and the tuning set go to the general reader; the two callbacks set
  // next send twelve-tone tuning creation and log messages back to the module.
  TuningMapTarget target{sndFile.m_Instruments, sndFile.GetNumInstruments(), *sndFile.m_pTunings, {}, {}};
  target.createTwelveTone = [&sndFile](const zrk::ustring& name) { return sndFile.CreateTwelveToneTuning(name); };
  target.log = [&sndFile](LogLevel level, const zrk::ustring& text) { sndFile.AddToLog(level, text); };
  ReadInstrumentTuningMap(in, target, nameEncoding, layoutA);
}

namespace {

// Runs an entry reader on at most `size` bytes of the stream (all of the rest when the size is not
// known), so that a damaged entry cannot read into the next one.
template <typename ReadFn>
void ReadLimited(std::istream& in, std::uint32_t size, ReadFn&& read) {
  // With no known size, the reader works on the shared stream directly.
  if (size == SerialUnknownSize) {
    read(in);
    return;
  }
  // Copies in pieces of at most 1 MiB, so a huge stated size is not allocated at once; e.g. 3 MiB
  // takes three reads. A short read stops early, and the entry reader sees only the bytes that
  // were there.
  std::string bytes(std::min<std::uint64_t>(size, 1u << 20), '\0');
  std::string data;
  for (std::uint64_t left = size; left > 0 && in;) {
    const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(left, bytes.size()));
    in.read(bytes.data(), chunk);
    data.append(bytes.data(), static_cast<std::size_t>(in.gcount()));
    left -= static_cast<std::uint64_t>(in.gcount());
    if (in.gcount() < chunk)
      break;
  }
  // Whatever the entry reader leaves unread has already been taken from `in`.
  std::istringstream limited(std::move(data));
  read(limited);
}

}  // namespace

void ReadZRKMSongData(CSoundFile& sndFile, zrk::IO::FileReader& file, std::uint16_t cwtv) {
  // The rest of the file becomes a string stream, because the tuning and serial readers work on
  // std::istream.
  std::istringstream in(BytesOf(file.get_chunk(file.bytes_left())));
  if (!sndFile.m_pTunings)
    sndFile.m_pTunings = std::make_unique<TuningSet>();
  const auto moduleEncoding = static_cast<CharEncoding>(sndFile.m_modFormat.charset);
  zrk::ustring collectionName;

  // Words below 0x88D use the layout without entries: the tuning set, then the map, with layoutA
  // for words up to 0x88B.
  if (cwtv < 0x88D) {
    // A result other than 1 is logged and ends the read; the map is then not read.
    if (sndFile.m_pTunings->Deserialize(in, collectionName, moduleEncoding) != 1) {
      sndFile.AddToLog(LogError, zrk::string_to_ustring("Loading tune specific tunings failed."));
      return;
    }
    ReadInstrumentTuningMap(in, sndFile, moduleEncoding, cwtv <= 0x88B);
    return;
  }

  SerialReader reader(in);
  reader.Open("zrkm", VersionWord::Current());
  CharEncoding tuningEncoding = moduleEncoding;
  reader.ReadEntry("UTF8Tuning", [&](std::istream& entry, std::uint32_t size) {
    ReadLimited(entry, size, [&](std::istream& s) {
      std::uint8_t utf8 = 0;
      zrk::IO::read_byte(s, utf8);
      // A nonzero byte makes the "0" and "1" entries read their names as UTF-8; otherwise they use
      // the module's encoding.
      tuningEncoding = utf8 != 0 ? CharEncoding::UTF8 : moduleEncoding;
    });
  });
  reader.ReadEntry("0", [&](std::istream& entry, std::uint32_t size) {
    ReadLimited(entry, size,
                [&](std::istream& s) { sndFile.m_pTunings->Deserialize(s, collectionName, tuningEncoding); });
  });
  reader.ReadEntry("1", [&](std::istream& entry, std::uint32_t size) {
    ReadLimited(entry, size, [&](std::istream& s) { ReadInstrumentTuningMap(s, sndFile, tuningEncoding, false); });
  });
  reader.ReadEntry("2", [&](std::istream& entry, std::uint32_t size) {
    // Both "2" and "zrkSeqC" write into m_Sequences.
    ReadLimited(entry, size, [&](std::istream& s) { ReadOrdersU16Counted(s, sndFile.m_Sequences); });
  });
  reader.ReadEntry("zrkPc", [&](std::istream& entry, std::uint32_t size) {
    ReadLimited(entry, size, [&](std::istream& s) { ReadPatternList(s, sndFile.m_Patterns); });
  });
  reader.ReadEntry("zrkSeqC", [&](std::istream& entry, std::uint32_t size) {
    ReadLimited(entry, size,
                [&](std::istream& s) { SequenceList::ReadSerialized(s, sndFile.m_Sequences, moduleEncoding); });
  });
  // Only a status above Warning is logged.
  if (reader.StatusLevel() > SerialLevel::Warning)
    sndFile.AddToLog(LogError, zrk::string_to_ustring("Unknown error occurred while deserializing file."));
}

}  // namespace Korvane
