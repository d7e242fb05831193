// The probe and reader of 15-sample Amiga modules (Ultimate Soundtracker and the SoundTracker
// versions that followed it). The format has no tag, so the probe tests the header and the first
// pattern for plausibility, and the reader guesses from sample sizes, names, the tempo byte and the
// commands which Soundtracker wrote the file, because the versions read the same commands
// differently. Called through the format loader table, as its last row.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "soundlib/model/ModCommands.hpp"
#include "soundlib/loaders/ModLoaderTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kHeaderSize = 600;
constexpr std::uint32_t kPatternBytes = 1024;
constexpr std::uint32_t kSampleCount = 15;
constexpr std::uint32_t kRowsPerPattern = 64;
constexpr std::uint32_t kChannels = 4;

// The 600 bytes before the patterns; word fields big-endian.
struct M15FileHeader {
  char title[20];
  AmigaSampleDiskHeader samples[kSampleCount];
  std::uint8_t songLength;
  std::uint8_t tempoByte;  // CIA timer value; 0 and 120 mean 125 BPM
  std::uint8_t orders[128];
};
static_assert(sizeof(M15FileHeader) == kHeaderSize);

// The Soundtracker versions, in the order in which the reader tells them apart.
enum SoundtrackerLevel : std::uint8_t {
  UltimateSoundtracker10 = 0,
  UltimateSoundtracker18 = 1,
  SoundTracker20 = 2,
  DefjamSoundtracker = 3,
  MasterSoundtracker = 5,
  SoundTracker22 = 6,
};

const char* TrackerNameOfLevel(std::uint8_t level) {
  switch (level) {
  case UltimateSoundtracker10: return "Ultimate Soundtracker 1.0-1.21";
  case UltimateSoundtracker18: return "Ultimate Soundtracker 1.8-2.0";
  case SoundTracker20: return "SoundTracker 2.0 / D.O.C. SoundTracker II";
  case DefjamSoundtracker:
    return "Defjam Soundtracker III / Alpha Flight SoundTracker IV / D.O.C. SoundTracker IV / VI";
  case MasterSoundtracker: return "Master Soundtracker 1.0";
  default: return "SoundTracker 2.0 / 2.1 / 2.2";
  }
}

// A text byte that no Amiga editor would have let the user type.
bool IsBadCharacter(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  return byte != 0 && (byte < 0x20 || byte >= 0x80);
}

std::uint32_t CountBadCharacters(std::span<const char> text) {
  return static_cast<std::uint32_t>(std::count_if(text.begin(), text.end(), IsBadCharacter));
}

// Sample names such as "st-01:piano" name the Soundtracker disk the sample came from; any other name
// means the samples were not loaded from such disks, which the oldest versions required.
bool IsDiskSampleName(const std::array<char, 32>& name) {
  if (name[0] == '\0')
    return true;
  return (std::memcmp(name.data(), "st-", 3) == 0 || std::memcmp(name.data(), "ST-", 3) == 0) && name[5] == ':';
}

// The version guess over the stored patterns. False when the played patterns hold too much data
// that cannot be pattern cells.
bool ScanSoundtrackerVersion(zrk::IO::FileReader& file, std::uint16_t patterns, const OrderSequence& orders,
                             bool diskNames, std::uint8_t& level) {
  const std::uint8_t diskLevel = diskNames ? 1 : 0;
  std::uint32_t badCells = 0;
  std::uint32_t totalBreaks = 0;
  for (std::uint16_t pat = 0; pat < patterns; pat++) {
    std::array<std::uint8_t, kPatternBytes> block{};
    file.read_raw(block);
    if (std::find(orders.Entries().begin(), orders.Entries().end(), pat) != orders.Entries().end()) {
      badCells += CountBadModCells(block, false);
      if (badCells > 512)
        return false;
    }
    std::uint32_t emptyAfterBreak = 0;  // counts empty cells after a pattern break
    std::uint32_t breaks = 0;
    for (std::uint32_t row = 0; row < kRowsPerPattern; row++) {
      for (std::uint32_t chn = 0; chn < kChannels; chn++) {
        const std::uint8_t* cell = &block[(row * kChannels + chn) * 4];
        const bool empty = cell[0] == 0 && cell[1] == 0 && cell[2] == 0 && cell[3] == 0;
        if (emptyAfterBreak != 0) {
          if (empty) {
            if (++emptyAfterBreak > 32)
              level = SoundTracker22;
            continue;
          }
          emptyAfterBreak = 0;
        }
        const std::uint8_t effect = cell[2] & 0x0F;
        const std::uint8_t param = cell[3];
        switch (effect) {
        case 0xF:
          if (level <= SoundTracker20)
            level = DefjamSoundtracker;
          break;
        case 0xC:
        case 0xD:
        case 0xE:
          if (level <= UltimateSoundtracker18)
            level = SoundTracker20;
          if (effect == 0xD) {
            emptyAfterBreak = 1;
            if (param != 0 || row != 0)
              breaks++;
          }
          break;
        case 0xB: level = SoundTracker22; break;
        case 0x1:
        case 0x2:
          if (param > 0x1F) {
            // Ultimate Soundtracker's arpeggio and pitch bend used the whole parameter byte.
            if (level == UltimateSoundtracker18)
              level = diskLevel;
            else if (effect == 1 && (param == 0x37 || param == 0x47) && level <= SoundTracker20)
              level = diskLevel;
          } else if (effect == 1 && (param == 1 || param == 2) && level <= UltimateSoundtracker18) {
            level = SoundTracker20;
          }
          break;
        default: break;
        }
      }
    }
    if (breaks == 1 || breaks == 2)
      level = SoundTracker22;
    totalBreaks += breaks;
  }
  if (totalBreaks > patterns + 32u && level == SoundTracker22)
    level = MasterSoundtracker;
  return true;
}

// One cell as the guessed version plays it. `autoSlide` is the channel's pending volume slide of
// Ultimate Soundtracker's E command, which keeps sliding on later cells with a parameter.
void ConvertSoundtrackerCell(PatternCell& cell, std::uint8_t effect, std::uint8_t param, std::uint8_t level,
                             std::uint8_t& autoSlide) {
  if (param == 0 || effect == 0xE) {
    autoSlide = 0;
  } else if (autoSlide != 0) {
    if (autoSlide > 0x0F) {
      cell.volcmd = VolumeEffectType::VolumeSlideUp;
      cell.vol = autoSlide >> 4;
    } else {
      cell.volcmd = VolumeEffectType::VolumeSlideDown;
      cell.vol = autoSlide;
    }
  }

  if (level <= UltimateSoundtracker18) {
    cell.param = param;
    switch (effect) {
    case 0x0:
      if (param > 2)
        cell.command = EffectType::Arpeggio;
      break;
    case 0x1: cell.command = EffectType::Arpeggio; break;
    case 0x2:
      // Ultimate Soundtracker's pitch bend: the low nibble slides up, else the high nibble down.
      if (param & 0x0F) {
        cell.command = EffectType::PitchSlideUp;
        cell.param = param & 0x0F;
      } else if (param >> 4) {
        cell.command = EffectType::PitchSlideDown;
        cell.param = param >> 4;
      }
      break;
    case 0xC: cell.param = param & 0x7F; break;
    case 0xE: autoSlide = param; break;
    case 0xF: cell.param = param & 0x0F; break;
    default: break;
    }
    return;
  }

  switch (effect) {
  case 0xC: TranslateMODEffect(cell, 0xC, param & 0x7F); break;
  case 0xD:
    // Before pattern breaks took a row, D was a volume slide.
    if (level == SoundTracker22)
      TranslateMODEffect(cell, 0xD, 0);
    else
      TranslateMODEffect(cell, 0xA, param);
    break;
  case 0xE:
    if (param <= 1 && level > DefjamSoundtracker) {
      TranslateMODEffect(cell, 0xE, param);
    } else {
      autoSlide = param;
      TranslateMODEffect(cell, 0xA, param);
    }
    break;
  case 0xF: TranslateMODEffect(cell, 0xF, param & 0x0F); break;
  default: TranslateMODEffect(cell, effect, param); break;
  }
}

}  // namespace

bool IsPlausibleSoundtrackerHeader(std::span<const std::uint8_t, 600> bytes) {
  M15FileHeader header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  std::uint32_t badCharacters = CountBadCharacters(header.title);
  if (badCharacters > 5)
    return false;
  std::uint32_t totalLength = 0;
  bool anyVolume = false;
  for (const AmigaSampleDiskHeader& sample : header.samples) {
    badCharacters += CountBadCharacters(sample.name);
    if (badCharacters > 48 || sample.volume > 64 || sample.finetune != 0 || sample.Length() > 0x8000)
      return false;
    totalLength += sample.Length();
    anyVolume = anyVolume || sample.volume != 0;
  }
  if (totalLength == 0 || !anyVolume)
    return false;
  if (header.songLength > 128 || header.tempoByte > 220)
    return false;
  const std::uint8_t highestOrder = *std::max_element(std::begin(header.orders), std::end(header.orders));
  if (highestOrder > 63)
    return false;
  return header.songLength != 0 || header.tempoByte != 0 || highestOrder != 0;
}

HeaderProbeResult CSoundFile::ProbeM15(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  std::array<std::uint8_t, kHeaderSize> header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!IsPlausibleSoundtrackerHeader(header))
    return ProbeNoMatch;
  std::array<std::uint8_t, kPatternBytes> pattern;
  if (!file.read_struct(pattern))
    return ProbeNeedMoreData;
  return CountBadModCells(pattern, false) <= 16 ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportM15(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  std::array<std::uint8_t, kHeaderSize> headerBytes;
  if (file.read_raw(headerBytes).size() != headerBytes.size() || !IsPlausibleSoundtrackerHeader(headerBytes))
    return false;
  if (!LooksLikeModPatternBlock(file, 16, false))
    return false;
  M15FileHeader header;
  std::memcpy(&header, headerBytes.data(), sizeof(header));

  InitializeForLoad(ModTypeMod);
  m_playBehaviour.reset(CompatLoopFromZeroPlaysWhole);
  m_playBehaviour.set(CompatIgnorePanCommands);
  m_playBehaviour.set(CompatStoppedChannelRestart);
  m_nChannels = kChannels;
  m_nSamples = kSampleCount;

  bool diskNames = true;
  std::uint8_t level = UltimateSoundtracker10;
  std::uint64_t sampleBytes = 0;
  file.seek(20);
  for (std::uint16_t smp = 1; smp <= kSampleCount; smp++) {
    AmigaSampleDiskHeader sampleHeader;
    std::array<char, 32> name;
    SampleRecord& sample = m_Samples[smp];
    ConvertAmigaSampleHeader(file, sampleHeader, sample, name, true);
    std::copy(name.begin(), name.end(), m_szNames[smp].begin());
    sampleBytes += sample.m_length;
    if (!IsDiskSampleName(name))
      diskNames = false;
    // Here the loop start is stored in bytes, not words.
    if (sampleHeader.LoopLength() > 1) {
      sample.m_loopStart = sampleHeader.LoopStart();
      sample.m_loopEnd = sample.m_loopStart + sampleHeader.LoopLength() * 2u;
      sample.m_flags |= SampleFlagLoop;
      sample.ClampLoopPoints();
    }
    // Only Master Soundtracker allowed samples this long.
    if ((sampleHeader.Length() > 4999 || sampleHeader.LoopStart() > 9999) && level < MasterSoundtracker)
      level = MasterSoundtracker;
  }

  OrderSequence& orders = Order();
  ReadOrderListFromBytes(orders, header.orders, 128, 0xFFFF, 0xFFFF);
  file.seek(kHeaderSize);
  std::uint16_t channels = kChannels;
  const std::uint16_t patterns = DeduceModPatternCount(file, orders, header.songLength, sampleBytes, channels, 0, true);

  if (header.songLength == 0 && header.tempoByte == 0 && patterns <= 1)
    return false;
  const std::int64_t needed = std::int64_t{patterns} * kPatternBytes + static_cast<std::int64_t>(sampleBytes) - 65536;
  if (needed > 0 && !file.length_is_at_least(kHeaderSize + static_cast<std::uint64_t>(needed)))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  const std::uint8_t tempoByte = header.tempoByte == 0 ? 120 : header.tempoByte;
  const bool jjk55 = std::memcmp(header.title, "jjk55", 6) == 0;
  if (jjk55 || tempoByte == 120) {
    m_nDefaultTempo = 1250000;
  } else {
    // Later Soundtrackers set the CIA timer from this byte; the tempo in 1/10000 BPM.
    m_nDefaultTempo = static_cast<std::uint32_t>(std::llround(145364549.18032786 / (240 - tempoByte)));
    if (level <= UltimateSoundtracker18)
      level = static_cast<std::uint8_t>(SoundTracker20 - (diskNames ? 1 : 0));
    else
      level = std::max<std::uint8_t>(level, static_cast<std::uint8_t>(5 - (diskNames ? 1 : 0)));
  }

  m_SongFlags |= SongProTrackerMode;
  m_nMinPeriod = 113 * 4;
  m_nMaxPeriod = 856 * 4;
  m_nSamplePreAmp = 64;
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.title);
  ApplyAmigaPanning(false);

  file.seek(kHeaderSize);
  if (!ScanSoundtrackerVersion(file, patterns, orders, diskNames, level))
    return false;

  file.seek(kHeaderSize);
  if (loadFlags & LoadPatterns)
    m_Patterns.SetCount(patterns);
  for (std::uint16_t pat = 0; pat < patterns; pat++) {
    std::array<std::uint8_t, kPatternBytes> block{};
    file.read_raw(block);
    if (!(loadFlags & LoadPatterns) || !m_Patterns.Insert(pat, kRowsPerPattern))
      continue;
    Pattern& pattern = m_Patterns[pat];
    std::array<std::uint8_t, kChannels> autoSlide{};
    for (std::uint32_t row = 0; row < kRowsPerPattern; row++) {
      for (std::uint16_t chn = 0; chn < kChannels; chn++) {
        const std::uint8_t* bytes = &block[(row * kChannels + chn) * 4];
        const std::uint32_t cellBytes = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
        PatternCell& cell = pattern.GetCell(row, chn);
        const auto [effect, param] = DecodeMODCell(cellBytes, cell);
        ConvertSoundtrackerCell(cell, effect, param, level, autoSlide[chn]);
      }
    }
  }

  m_modFormat.tracker = TrackerNameOfLevel(level);
  m_modFormat.typeLong = "Soundtracker";
  m_modFormat.type = "stk";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);

  if (loadFlags & LoadSamples) {
    // A file may end early, up to 64 KiB before its last sample; what is missing stays silent. Data
    // of samples that no pattern plays is often what is missing, which costs nothing audible.
    if (!file.seek(kHeaderSize + std::uint64_t{patterns} * kPatternBytes))
      file.seek(file.length());
    std::bitset<256> played;
    if (loadFlags & LoadPatterns)
      played = m_Patterns.InstrumentsNamed();
    else
      played.set();
    for (std::uint16_t smp = 1; smp <= kSampleCount; smp++) {
      SampleRecord& sample = m_Samples[smp];
      if (sample.m_length == 0)
        continue;
      std::optional<zrk::IO::OptionalData> unplayed;
      if (!played[smp])
        unplayed.emplace(file);
      // Soundtracker played a looped sample from its loop start only, so the bytes before it are
      // never heard.
      const std::uint32_t skipped = sample.m_loopStart;
      file.skip(skipped);
      sample.m_length -= skipped;
      sample.m_loopEnd -= skipped;
      sample.m_loopStart = 0;
      SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm)
          .DecodeInto(sample, file);
    }
  }
  return true;
}

}  // namespace Korvane
