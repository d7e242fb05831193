// The probe and reader of Ice Tracker 1.0/1.1 and MnemoTroN SoundTracker 2.6 modules: the 31-sample
// Amiga header, then a table that builds each order's pattern from four independent 64-row tracks.
// The reader turns every order into its own pattern and spells out the trackers' alternating
// speeds. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "soundlib/model/ModCommands.hpp"
#include "soundlib/loaders/ModLoaderTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// The sample headers follow the 20-byte title. 31 headers of 30 bytes end at 950, where the
// 514-byte track table starts; the table ends at the tag at 1464, and the tracks begin after its 4
// bytes at 1468.
constexpr std::uint32_t kSampleHeadersOffset = 20;
constexpr std::uint32_t kSongLengthOffset = 950;
constexpr std::uint32_t kTagOffset = 1464;
constexpr std::uint32_t kTracksOffset = 1468;
// 64 rows of 4-byte cells.
constexpr std::uint32_t kTrackBytes = 256;
constexpr std::uint32_t kRowsPerPattern = 64;
constexpr std::uint16_t kChannels = 4;
// Upper bound on the summed SuspicionScore of all 31 sample headers, used by both the probe and
// the importer.
constexpr std::uint32_t kSuspicionLimit = 40;

enum class IceVariant { None, IceTracker, SoundTracker26 };

IceVariant IdentifyIceTag(const std::array<char, 4>& tag) {
  if (std::memcmp(tag.data(), "IT10", 4) == 0)
    return IceVariant::IceTracker;
  // The SoundTracker tag ends in a NUL byte, and all four bytes are compared.
  if (std::memcmp(tag.data(), "MTN\0", 4) == 0)
    return IceVariant::SoundTracker26;
  return IceVariant::None;
}

// Song length, track count and the track of each channel of each order.
struct IceTrackTable {
  // Layout as stored at offset 950: 2 bytes of counts followed by 128 orders of 4 track numbers,
  // 514 bytes in all.
  std::uint8_t songLength;
  std::uint8_t trackCount;
  std::uint8_t tracks[128][kChannels];

  bool IsValid() const {
    // All 512 track entries are checked, including those past songLength.
    if (songLength > 128)
      return false;
    // A track number equal to the count is accepted: it names the bytes right after the last track.
    return std::all_of(&tracks[0][0], &tracks[0][0] + sizeof(tracks),
                       [this](std::uint8_t track) { return track <= trackCount; });
  }
};
static_assert(sizeof(IceTrackTable) == 514);

// Both trackers read a speed command xy with two digits as alternating speeds x and y, row by row,
// until the next speed command.
struct AlternatingSpeed {
  // A single object is used for the whole song, so alternation started in one pattern continues
  // into the next.
  std::uint8_t phase = 0;  // 0 off, 1 the first speed comes next, 2 the second
  std::uint8_t speeds[2] = {};

  // Rewrites each row's speed and tempo commands first, then places that row's alternating speed.
  // Example: 0x63 becomes speed 6 with speeds {6,3}; this row gets 6, the next 3, then 6 again.
  // 0x44 and 0x50 just set speeds 4 and 5, and any such command stops a running alternation.
  void ApplyToPattern(Pattern& pattern) {
    for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
      for (PatternCell& cell : pattern.GetRow(row)) {
        if (cell.command != EffectType::SetSpeed && cell.command != EffectType::SetTempo)
          continue;
        cell.command = EffectType::SetSpeed;
        phase = 0;
        if (cell.param > 0x0F) {
          const std::uint8_t x = cell.param >> 4, y = cell.param & 0x0F;
          cell.param = x;
          if (y != 0 && y != x) {
            phase = 1;
            speeds[0] = x;
            speeds[1] = y;
          }
        }
      }
      // Runs after the row's own commands, so a new xy command places its first speed x on the
      // same row.
      if (phase != 0) {
        EffectPlacement request = EffectPlacement::Effect(EffectType::SetSpeed, speeds[phase - 1]).Row(row);
        request.AllowColumnMove();
        pattern.PlaceEffect(request);
        phase = phase == 1 ? 2 : 1;
      }
    }
  }
};

// Tested on the raw MOD command before conversion: empty 000 cells, commands 5 to 9, and E
// commands whose parameter is above 0x0F are dropped.
bool IsDroppedIceEffect(std::uint8_t command, std::uint8_t param) {
  return (command == 0 && param == 0) || (command >= 5 && command <= 9) || (command == 0xE && param > 0x0F);
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeICE(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  // Everything up to the first track is needed: the title, the sample headers, the track table and
  // the tag.
  if (!file.can_read(kTracksOffset))
    return ProbeNeedMoreData;
  std::array<char, 4> tag;
  file.seek(kTagOffset);
  file.read_struct(tag);
  if (IdentifyIceTag(tag) == IceVariant::None)
    return ProbeNoMatch;
  file.seek(kSampleHeadersOffset);
  std::uint32_t suspicion = 0;
  for (int smp = 0; smp < 31; smp++) {
    AmigaSampleDiskHeader header;
    file.read_struct(header);
    suspicion += header.SuspicionScore();
  }
  if (suspicion > kSuspicionLimit)
    return ProbeNoMatch;
  IceTrackTable table;
  // Read straight after the 31 sample headers, which puts it at offset 950.
  file.read_struct(table);
  return table.IsValid() ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportICE(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  std::array<char, 4> tag;
  if (!file.seek(kTagOffset) || file.read_raw(tag).size() != tag.size())
    return false;
  const IceVariant variant = IdentifyIceTag(tag);
  if (variant == IceVariant::None)
    return false;
  InitializeForLoad(ModTypeMod);
  m_playBehaviour.reset(CompatLoopFromZeroPlaysWhole);
  m_playBehaviour.set(CompatIgnorePanCommands);
  m_playBehaviour.set(CompatStoppedChannelRestart);
  if (variant == IceVariant::SoundTracker26) {
    m_modFormat.typeLong = "MnemoTroN SoundTracker";
    m_modFormat.type = "st26";
    m_modFormat.tracker = "SoundTracker 2.6";
  } else {
    m_modFormat.typeLong = "Ice Tracker";
    m_modFormat.type = "ice";
    m_modFormat.tracker = "Ice Tracker 1.0 / 1.1";
  }
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);

  file.seek(0);
  std::array<char, 20> title{};
  file.read_raw(title);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, title.data(), title.size());
  m_nSamples = 31;
  std::uint32_t suspicion = 0;
  file.seek(kSampleHeadersOffset);
  for (std::uint16_t smp = 1; smp <= 31; smp++) {
    AmigaSampleDiskHeader header;
    std::array<char, 32> name;
    // Each header adds to the suspicion total that is checked after all 31 are read.
    suspicion += ConvertAmigaSampleHeader(file, header, m_Samples[smp], name, true);
    std::copy(name.begin(), name.end(), m_szNames[smp].begin());
  }
  if (suspicion > kSuspicionLimit)
    return false;

  // Zeroed so the validity check works on defined values even if the read comes up short.
  IceTrackTable table{};
  file.seek(kSongLengthOffset);
  file.read_struct(table);
  if (!table.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  m_SongFlags |= SongStoredFlag | SongProTrackerMode;
  m_nChannels = kChannels;
  m_nInstruments = 0;
  m_nDefaultSpeed = 6;
  m_nDefaultTempo = 1250000;
  m_nMinPeriod = 14 * 4;
  m_nMaxPeriod = 3424 * 4;
  m_nSamplePreAmp = 64;
  ApplyAmigaPanning(false);

  OrderSequence& orders = Order();
  // Every order gets its own pattern, so order i plays pattern i.
  orders.Resize(table.songLength);
  m_Patterns.SetCount(table.songLength);
  AlternatingSpeed alternatingSpeed;
  for (std::uint16_t order = 0; order < table.songLength; order++) {
    orders[order] = order;
    if (!m_Patterns.Insert(order, kRowsPerPattern))
      continue;
    Pattern& pattern = m_Patterns[order];
    // Example: tracks[2][0] = 5 makes channel 0 of pattern 2 read 256 bytes from 1468 + 5 * 256 =
    // 2748.
    for (std::uint16_t chn = 0; chn < kChannels; chn++) {
      // A track beyond a truncated file reads as empty cells.
      if (!file.seek(kTracksOffset + std::uint64_t{table.tracks[order][chn]} * kTrackBytes))
        file.seek(file.length());
      for (std::uint32_t row = 0; row < kRowsPerPattern; row++) {
        PatternCell& cell = pattern.GetCell(row, chn);
        // Fills the note and instrument and returns the raw command and parameter, which are then
        // either dropped or translated.
        const auto [command, param] = ReadMODCell(file, cell);
        if (!IsDroppedIceEffect(command, param))
          TranslateMODEffect(cell, command, param);
      }
    }
    // Runs only after all four channels are filled, because it scans whole rows for speed
    // commands.
    alternatingSpeed.ApplyToPattern(pattern);
  }

  if (loadFlags & LoadSamples) {
    // Sample data follows the last stored track: with 20 tracks it starts at 1468 + 20 * 256 =
    // 6588.
    if (!file.seek(kTracksOffset + std::uint64_t{table.trackCount} * kTrackBytes))
      file.seek(file.length());
    for (std::uint16_t smp = 1; smp <= 31; smp++) {
      // Samples of length 0 have no stored bytes, so none are consumed for them.
      if (m_Samples[smp].m_length != 0) {
        SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm)
            .DecodeInto(m_Samples[smp], file);
      }
    }
  }
  return true;
}

}  // namespace Korvane
