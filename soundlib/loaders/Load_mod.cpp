// The probe and reader of 31-sample Amiga modules with a four-byte tag at offset 1080: ProTracker and
// the many trackers that wrote its layout (NoiseTracker, Startrekker, Oktalyzer and Octalyser tags,
// multichannel PC trackers, Mod's Grave). Besides the layout the reader guesses from the contents
// which tracker wrote the file and sets behaviours, song flags and timing to match.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <optional>
#include <string>

#include "soundlib/model/ModCommands.hpp"
#include "soundlib/loaders/ModLoaderTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/engine/SongLength.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kTagOffset = 1080;
constexpr std::uint32_t kSampleHeadersOffset = 20;
constexpr std::uint32_t kOrderBlockOffset = 950;
constexpr std::uint32_t kRowsPerPattern = 64;

using ModTag = std::array<char, 4>;

// A truncated file may end before the position: the reader then stands at its end, so that nothing
// is read from the wrong place (a failed seek would leave it where it was).
void SeekOrEnd(zrk::IO::FileReader& file, std::uint64_t position) {
  if (!file.seek(position))
    file.seek(file.length());
}

bool TagIs(const ModTag& tag, const char (&text)[5]) { return std::memcmp(tag.data(), text, 4) == 0; }

// What the pattern scan finds out about the tracker that wrote the file.
struct ModFeatures {
  bool onlyAmigaNotes = true;     // every note lies within C-4..B-6, the three Amiga octaves
  bool noiseTrackerLike = false;  // nothing that NoiseTracker could not write
  bool panningIn00To80 = false;   // 8xx uses 00..80 as its full range
  std::uint8_t maxPanning = 0;    // highest panning that 8xx or E8x asks for
};

ModFeatures ScanPatternFeatures(zrk::IO::FileReader& file, std::uint32_t patterns, bool isMK) {
  ModFeatures features;
  features.noiseTrackerLike = isMK;
  std::uint8_t& maxPanning = features.maxPanning;
  bool lowPanning = false, highPanning = false;
  for (std::uint32_t pattern = 0; pattern < patterns; pattern++) {
    std::uint32_t breaks = 0;
    // 1024 bytes per pattern whatever the channel count: a heuristic, not a parse.
    for (std::uint32_t cellIndex = 0; cellIndex < 256; cellIndex++) {
      PatternCell cell;
      const auto [command, param] = ReadMODCell(file, cell);
      if (cell.IsNote() && (cell.note < 49 || cell.note > 84)) {
        features.onlyAmigaNotes = false;
        features.noiseTrackerLike = false;
      }
      switch (command) {
      case 0x7:
      case 0x9: features.noiseTrackerLike = false; break;
      case 0x8:
        maxPanning = std::max(maxPanning, param);
        if (param < 0x80)
          lowPanning = true;
        else if (param >= 0x90 && param != 0xA4)
          highPanning = true;
        features.noiseTrackerLike = false;
        break;
      case 0xE:
        if (param > 1)
          features.noiseTrackerLike = false;
        if ((param & 0xF0) == 0x80)
          maxPanning = std::max(maxPanning, static_cast<std::uint8_t>((param & 0x0F) * 16));
        break;
      case 0xF:
        if (param > 0x1F)
          features.noiseTrackerLike = false;
        break;
      case 0xD:
        // NoiseTracker's break has no row: a break to another row than 0 was written by a later
        // tracker, which plays it.
        if (++breaks > 1 || param != 0)
          features.noiseTrackerLike = false;
        break;
      default: break;
      }
    }
  }
  features.panningIn00To80 = lowPanning && !highPanning && maxPanning > 0x2F;
  return features;
}

// What reading the pattern cells finds out.
struct PatternFindings {
  bool slowTempo = false;  // a tempo command of at most 99 BPM
  bool speedAndTempoInRow = false;
  std::uint32_t filterToggles = 0;
};

// What the tag says about the layout and the writer; the contents refine some of it later.
struct ModTraits {
  const char* trackerName = nullptr;
  bool isNoiseTracker = false;
  bool isGenericMultiChannel = false;
  bool isStartrekker = false;
  bool isInconexia = false;
  bool isMK = false;
  bool negatedFinetune = false;
  bool isFLT8 = false;
};

// What the sample headers tell the later steps.
struct ModSampleHeaderScan {
  std::uint32_t suspicion = 0;
  std::uint64_t sampleBytes = 0;
  bool zeroLoopLengthSeen = false;
  bool emptyFullVolumeSampleSeen = false;
  bool modsGraveCandidate = false;
  std::uint64_t modsGraveTotal = 0;
};

ModTraits TraitsFromTag(const ModTag& tag, const ModTagMatch& match) {
  ModTraits traits;
  traits.isNoiseTracker = match.isNoiseTracker;
  traits.isGenericMultiChannel = match.isGenericMultiChannel;
  traits.trackerName = match.trackerName;
  traits.isStartrekker = match.isStartrekker;
  traits.isInconexia = (tag[0] == 'M' || tag[0] == '8') && tag[1] == 0 && tag[2] == 0 && tag[3] == 0;
  traits.isMK = TagIs(tag, "M.K.");
  traits.negatedFinetune = TagIs(tag, "M&K!") || TagIs(tag, "FEST");
  traits.isFLT8 = traits.isStartrekker && match.channels == 8;
  return traits;
}

ModSampleHeaderScan ReadMODSampleHeaders(CSoundFile& sndFile, zrk::IO::FileReader& file, ModTraits& traits) {
  ModSampleHeaderScan scan;
  scan.modsGraveCandidate = traits.isMK;
  file.seek(kSampleHeadersOffset);
  for (std::uint16_t smp = 1; smp <= 31; smp++) {
    AmigaSampleDiskHeader header;
    std::array<char, 32> name;
    SampleRecord& sample = sndFile.m_Samples[smp];
    scan.suspicion += ConvertAmigaSampleHeader(file, header, sample, name, sndFile.m_nChannels == 4);
    std::copy(name.begin(), name.end(), sndFile.m_szNames[smp].begin());
    scan.sampleBytes += sample.m_length;

    if (traits.negatedFinetune)
      sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>(-(header.finetune * 8)));
    else if (sample.m_length > 65535)
      traits.isNoiseTracker = false;
    if (header.Length() != 0 && header.LoopLength() == 0)
      scan.zeroLoopLengthSeen = true;
    if (header.Length() == 0 && header.volume == 64)
      scan.emptyFullVolumeSampleSeen = true;
    // Mod's Grave saves every sample with finetune 0 and full volume.
    if (scan.modsGraveCandidate) {
      scan.modsGraveTotal += header.Length() * 2u;
      if (header.finetune != 0)
        scan.modsGraveCandidate = false;
      else if (sample.m_length != 0 && header.volume != 64)
        scan.modsGraveCandidate = false;
    }
  }
  return scan;
}

// The song length byte; 0 counts up to the last non-zero order entry.
std::uint32_t MODSongLength(const std::array<std::uint8_t, 130>& orderBlock) {
  std::uint32_t songLength = std::min<std::uint32_t>(orderBlock[0], 128);
  if (songLength == 0) {
    songLength = 1;
    for (std::uint32_t i = 127; i >= 1; i--) {
      if (orderBlock[2 + i] != 0) {
        songLength = i + 1;
        break;
      }
    }
  }
  return songLength;
}

// Startrekker's order entries count four-channel halves; the restart byte holds junk when it lies
// beyond the song.
void FinishMODOrders(CSoundFile& sndFile, const ModTraits& traits, std::uint8_t restartByte, std::uint32_t songLength) {
  OrderSequence& orders = sndFile.Order();
  if (traits.isFLT8) {
    // Startrekker's eight-channel patterns are stored as pairs of four-channel halves.
    for (std::size_t i = 0; i < orders.size(); i++) {
      if (orders[i] < kOrderSkip)
        orders[i] = static_cast<std::uint16_t>(orders[i] / 2);
    }
  }
  std::uint16_t restart = restartByte;
  // ProTracker writes 127 and some trackers 120 here when there is no restart position.
  if (restart > songLength - 1 || (restart == 120 && sndFile.m_nChannels == 4))
    restart = 0;
  orders.SetRestartPosition(restart);
}

// Amiga speed, tempo and period range; the pre-amp keeps many channels from clipping.
void ApplyMODDefaults(CSoundFile& sndFile) {
  sndFile.m_nDefaultSpeed = 6;
  sndFile.m_nDefaultTempo = 1250000;
  sndFile.m_nMinPeriod = 14 * 4;
  sndFile.m_nMaxPeriod = 3424 * 4;
  sndFile.m_nSamplePreAmp = std::clamp<std::uint32_t>(256 / sndFile.m_nChannels, 32, 128);
  sndFile.m_SongFlags = 0;
  sndFile.ApplyAmigaPanning(false);
}

// Fixes one cell's effect for the writer and notes what the pattern tells about the file.
void ConvertMODCellEffect(PatternCell& cell, std::uint8_t command, std::uint8_t param, bool isStartrekker,
                          const ModFeatures& features, PatternFindings& findings, bool& filterOn, bool& rowHasSpeed,
                          bool& rowHasTempo) {
  if (command != 0 || param != 0) {
    if (isStartrekker && command == 0xE) {
      // Startrekker has no extended commands.
      command = 0;
      param = 0;
    } else if (isStartrekker && command == 0xF && param > 0x1F) {
      param = 0x1F;
    }
    TranslateMODEffect(cell, command, param);
  }

  switch (cell.command) {
  case EffectType::SetTempo:
    rowHasTempo = true;
    if (cell.param <= 99)
      findings.slowTempo = true;
    break;
  case EffectType::SetSpeed: rowHasSpeed = true; break;
  case EffectType::PatternBreak:
    // NoiseTracker ignores the row number of a pattern break.
    if (features.noiseTrackerLike)
      cell.param = 0;
    break;
  case EffectType::SetPanning:
    if (features.panningIn00To80) {
      if (cell.param == 0xA4) {
        cell.command = EffectType::ExtendedGroupS;
        cell.param = 0x91;  // surround
      } else {
        cell.param = static_cast<std::uint8_t>(std::min(cell.param * 2, 255));
      }
    }
    break;
  case EffectType::ExtendedGroupE:
    if (cell.param <= 0x0F) {
      const bool on = (cell.param & 1) == 0;
      if (on != filterOn)
        findings.filterToggles++;
      filterOn = on;
    }
    break;
  default: break;
  }
}

// The patterns at the file's position: 64 rows of four-byte cells each, FLT8 patterns in two halves.
PatternFindings ReadMODPatterns(CSoundFile& sndFile, zrk::IO::FileReader& file, const ModTraits& traits,
                                const ModFeatures& features, std::uint32_t patterns, LoadFlags loadFlags) {
  const bool isFLT8 = traits.isFLT8;
  const std::uint16_t channelsPerStoredPattern = isFLT8 ? 4 : sndFile.m_nChannels;
  PatternFindings findings;
  bool filterOn = false;
  for (std::uint32_t stored = 0; stored < patterns; stored++) {
    const std::uint16_t pattern = static_cast<std::uint16_t>(isFLT8 ? stored / 2 : stored);
    const std::uint16_t firstChannel = (isFLT8 && (stored & 1)) ? 4 : 0;
    if (!(loadFlags & LoadPatterns))
      break;
    if (!isFLT8 || (stored & 1) == 0) {
      if (!sndFile.m_Patterns.Insert(pattern, kRowsPerPattern))
        break;
    }
    if (!sndFile.m_Patterns.IsValidIndex(pattern))
      break;

    std::array<std::uint8_t, MaxPatternChannels> lastInstrument{};
    std::array<std::uint8_t, MaxPatternChannels> swapsWithoutNote{};
    for (std::uint32_t row = 0; row < kRowsPerPattern; row++) {
      bool rowHasSpeed = false, rowHasTempo = false;
      for (std::uint16_t chn = 0; chn < channelsPerStoredPattern; chn++) {
        PatternCell& cell = sndFile.m_Patterns[pattern].GetCell(row, static_cast<std::uint16_t>(firstChannel + chn));
        const auto [command, param] = ReadMODCell(file, cell);
        ConvertMODCellEffect(cell, command, param, traits.isStartrekker, features, findings, filterOn, rowHasSpeed,
                             rowHasTempo);

        // Instrument numbers without notes, swapping between instruments, rely on ProTracker's rules for
        // instrument changes on stopped channels.
        if (!isFLT8) {
          if (cell.note != NoteNone) {
            swapsWithoutNote[chn] = 0;
          } else if (cell.instr != 0 && lastInstrument[chn] != 0 && lastInstrument[chn] != cell.instr) {
            if (++swapsWithoutNote[chn] > 3)
              sndFile.m_playBehaviour.set(CompatStoppedChannelRestart);
          }
          if (cell.instr != 0)
            lastInstrument[chn] = cell.instr;
        }
      }
      if (rowHasSpeed && rowHasTempo)
        findings.speedAndTempoInRow = true;
    }
  }
  return findings;
}

// Decisions about the tracker that wrote the file.
void ApplyMODWriterDecisions(CSoundFile& sndFile, const ModTag& tag, ModTraits& traits, const ModFeatures& features,
                             const PatternFindings& findings, bool zeroLoopLengthSeen, std::uint8_t restartByte) {
  const bool onlyAmigaNotes = features.onlyAmigaNotes;
  if (onlyAmigaNotes && !zeroLoopLengthSeen && (traits.isMK || TagIs(tag, "M!K!") || TagIs(tag, "PATT"))) {
    sndFile.m_SongFlags |= SongAmigaLimits | SongProTrackerMode;
    sndFile.m_playBehaviour.set(CompatStoppedChannelRestart);
    sndFile.m_playBehaviour.set(CompatUnplayedDelayedNoteSetsPeriod);
    sndFile.m_playBehaviour.set(CompatRowStartTempoAtSpeedOne);
    if (features.maxPanning <= 0x2F) {
      sndFile.m_playBehaviour.set(CompatIgnorePanCommands);
      if (restartByte != 0x7F)
        sndFile.m_playBehaviour.set(CompatLoopFromZeroPlaysWhole);
    }
  }
  if (!onlyAmigaNotes && restartByte == 0x7F && traits.isMK)
    traits.trackerName = "Scream Tracker";
  // Amiga output emulation suits files that only play Amiga notes and do not fiddle with the LED filter.
  if (onlyAmigaNotes && !traits.isGenericMultiChannel && findings.filterToggles <= 6)
    sndFile.m_SongFlags |= SongAmigaPlayback;
  if (traits.isGenericMultiChannel || traits.isMK)
    sndFile.m_playBehaviour.set(CompatXmTremoloRampFromVibrato);
  if (traits.isInconexia)
    sndFile.m_playBehaviour.set(CompatIgnorePanCommands);
}

// The sample data after the patterns; true when a sample was ADPCM packed. Files often end inside
// the data of samples that no pattern plays (`played`), which costs nothing audible.
bool ReadMODSampleData(CSoundFile& sndFile, zrk::IO::FileReader& file, const ModTraits& traits, bool playsLoopPastEnd,
                       const std::bitset<256>& played) {
  bool adpcmSeen = false;
  for (std::uint16_t smp = 1; smp <= 31; smp++) {
    SampleRecord& sample = sndFile.m_Samples[smp];
    if (sample.m_length == 0)
      continue;
    std::optional<zrk::IO::OptionalData> unplayed;
    if (!played[smp])
      unplayed.emplace(file);
    const std::uint64_t storedLength = sample.m_length;
    std::uint64_t next = std::uint64_t{file.position()} + storedLength;
    SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm);
    if (traits.isInconexia) {
      format.encoding = SampleEncoding::DeltaPcm;
    } else if (file.read_magic("ADPCM")) {
      format.encoding = SampleEncoding::Adpcm4Bit;
      next = std::uint64_t{file.position()} + 16 + (storedLength + 1) / 2;
      adpcmSeen = true;
    }
    // ProTracker plays a loop that reaches past the sample end from the bytes that follow it.
    if (playsLoopPastEnd)
      sample.m_length = std::max(sample.m_length, sample.m_loopEnd);
    format.DecodeInto(sample, file);
    SeekOrEnd(file, next);
  }
  return adpcmSeen;
}

void SetMODFormatInfo(CSoundFile& sndFile, const ModTag& tag, const char* trackerName, bool adpcmSeen) {
  std::string tagText(tag.begin(), tag.end());
  for (char& c : tagText) {
    if (static_cast<unsigned char>(c) < 0x20)
      c = ' ';
  }
  sndFile.m_modFormat.typeLong = "ProTracker MOD (" + tagText + ")";
  sndFile.m_modFormat.type = "mod";
  if (trackerName != nullptr)
    sndFile.m_modFormat.tracker = trackerName;
  if (adpcmSeen)
    sndFile.m_modFormat.tracker += " (ADPCM packed)";
  sndFile.m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeMOD(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  if (!file.can_read(kTagOffset + 4))
    return ProbeNeedMoreData;
  file.seek(kTagOffset);
  ModTag tag;
  file.peek_raw(tag);
  ModTagMatch match;
  if (!IdentifyModTag(tag, match))
    return ProbeNoMatch;

  file.seek(kSampleHeadersOffset);
  std::uint32_t suspicion = 0;
  for (int smp = 1; smp <= 31; smp++) {
    AmigaSampleDiskHeader header;
    file.read_struct(header);
    suspicion += header.SuspicionScore();
  }
  return suspicion <= match.invalidByteThreshold ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportMOD(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  ModTag tag;
  if (!file.seek(kTagOffset) || file.read_raw(tag).size() != tag.size())
    return false;
  // The tag is checked before the module is touched, so a file that is not ours leaves it as it was.
  ModTagMatch match;
  if (!IdentifyModTag(tag, match) || match.channels < 1 || match.channels > MaxPatternChannels)
    return false;
  InitializeForLoad(ModTypeMod);
  if (loadFlags == HeaderOnly)
    return true;

  m_nChannels = match.channels;
  ModTraits traits = TraitsFromTag(tag, match);
  if (match.setsVBlank)
    m_playBehaviour.set(CompatTempoCommandAsSpeed);

  file.seek(0);
  std::array<char, 20> title;
  file.read_struct(title);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, title.data(), title.size());
  m_nSamples = 31;

  ModSampleHeaderScan samples = ReadMODSampleHeaders(*this, file, traits);
  if (samples.suspicion > match.invalidByteThreshold)
    return false;

  std::array<std::uint8_t, 130> orderBlock{};
  file.seek(kOrderBlockOffset);
  file.read_struct(orderBlock);
  const std::uint8_t restartByte = orderBlock[1];
  SeekOrEnd(file, match.patternDataOffset);
  samples.modsGraveCandidate = samples.modsGraveCandidate && restartByte == 0;
  if (!samples.modsGraveCandidate)
    samples.modsGraveTotal = 0;

  ReadOrderListFromBytes(Order(), std::span(orderBlock).subspan(2), 128, 0xFFFF, 0xFFFF);
  const std::uint32_t songLength = MODSongLength(orderBlock);
  std::uint16_t channels = m_nChannels;
  std::uint32_t patterns =
      DeduceModPatternCount(file, Order(), songLength, samples.sampleBytes, channels, samples.modsGraveTotal, false);
  m_nChannels = channels;
  if (samples.modsGraveCandidate && m_nChannels == 8) {
    traits.trackerName = "Mod's Grave";
    traits.isGenericMultiChannel = true;
  }
  FinishMODOrders(*this, traits, restartByte, songLength);

  ApplyMODDefaults(*this);

  ModFeatures features;
  if (traits.isNoiseTracker) {
    features.onlyAmigaNotes = true;
    features.noiseTrackerLike = true;
  } else {
    SeekOrEnd(file, match.patternDataOffset);
    features = ScanPatternFeatures(file, patterns, traits.isMK);
  }

  SeekOrEnd(file, match.patternDataOffset);
  const std::uint16_t channelsPerStoredPattern = traits.isFLT8 ? 4 : m_nChannels;
  if (traits.isFLT8)
    patterns++;
  m_Patterns.SetCount(static_cast<std::uint16_t>(patterns));
  const PatternFindings findings = ReadMODPatterns(*this, file, traits, features, patterns, loadFlags);
  ApplyMODWriterDecisions(*this, tag, traits, features, findings, samples.zeroLoopLengthSeen, restartByte);

  bool adpcmSeen = false;
  if (loadFlags & LoadSamples) {
    SeekOrEnd(file, match.patternDataOffset + std::uint64_t{patterns} * channelsPerStoredPattern * 256);
    std::bitset<256> played;
    if (loadFlags & LoadPatterns)
      played = m_Patterns.InstrumentsNamed();
    else
      played.set();
    adpcmSeen = ReadMODSampleData(*this, file, traits,
                                  features.onlyAmigaNotes && traits.isMK && !samples.emptyFullVolumeSampleSeen, played);
  }

  if (traits.isMK || TagIs(tag, "M!K!")) {
    if (!findings.speedAndTempoInRow && findings.slowTempo)
      DetectVBlankTiming(traits.trackerName);
  }
  SetMODFormatInfo(*this, tag, traits.trackerName, adpcmSeen);
  return true;
}

void CSoundFile::DetectVBlankTiming(const char*& trackerName) {
  // A file with slow F-commands that would take very long at CIA timing was most likely written for a
  // tracker that counted F-commands as speed (VBlank timing); keep that reading when the song,
  // played that way, gets shorter.
  const std::vector<SongLengthInfo> cia = SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToEnd());
  if (cia.empty() || !(cia.front().duration >= 480.0))
    return;
  m_playBehaviour.set(CompatTempoCommandAsSpeed);
  const std::vector<SongLengthInfo> vblank =
      SimulatePlayback(SimulateMeasureOnly, SimulationTarget::ToSeconds(cia.front().duration));
  if (!vblank.empty() && vblank.front().targetReached)
    m_playBehaviour.reset(CompatTempoCommandAsSpeed);
  else
    trackerName = "ProTracker (VBlank)";
}

}  // namespace Korvane
