// The probe and reader of Scream Tracker 3 modules. Many trackers write this format; the reader
// names the one that wrote the file from the header's created-with word and a few other header
// signs, and sets the behaviours, macros, periods and mixing levels that make the file play as it
// did there. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/loaders/ITWriterId.hpp"
#include "soundlib/loaders/S3MEffects.hpp"
#include "soundlib/loaders/S3MPacking.hpp"
#include "soundlib/samples/S3MTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/format/number_text.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kRowsPerPattern = 64;
constexpr std::uint16_t kMaxStoredPatterns = 255;

struct S3MFileHeader {
  enum Flags : std::uint16_t { St2Vibrato = 0x01, AmigaLimits = 0x10, FastVolumeSlides = 0x40 };
  static constexpr std::uint8_t kStereoBit = 0x80;
  static constexpr std::uint8_t kPanningTablePresent = 0xFC;

  char songName[28];
  std::uint8_t endOfFile;
  std::uint8_t fileType;  // 16 for a module
  std::uint8_t reserved1[2];
  uint16le ordNum;
  uint16le smpNum;
  uint16le patNum;
  uint16le flags;
  uint16le cwtv;           // high nibble the tracker, the rest its version
  uint16le formatVersion;  // 1 signed, 2 unsigned sample data
  char magic[4];           // "SCRM"
  std::uint8_t globalVolume;
  std::uint8_t speed;
  std::uint8_t tempo;
  std::uint8_t masterVolume;  // bit 7 stereo, bits 0-6 mixing volume
  std::uint8_t ultraClicks;
  std::uint8_t usePanningTable;
  uint16le reservedWord;   // version extension of some writers
  uint32le reservedStamp;  // version stamp of Impulse Tracker
  uint16le reserved2;
  uint16le special;
  std::uint8_t channels[32];

  bool IsValid() const {
    return MagicEquals(magic, "SCRM") && fileType == 16 && (formatVersion == 1 || formatVersion == 2);
  }
  std::uint64_t TableBytes() const { return std::uint64_t{ordNum} + 2 * (std::uint64_t{smpNum} + patNum); }
};
static_assert(sizeof(S3MFileHeader) == 96);

// Channel type bytes.
constexpr std::uint8_t kChannelUnused = 0xFF;
constexpr std::uint8_t kChannelDisabled = 0x80;
constexpr bool IsAdlibChannel(std::uint8_t type) { return (type & 0x7F) >= 16 && (type & 0x7F) <= 29; }

// What the writer detection decides for the rest of the load.
struct S3MWriter {
  zrk::ustring tracker;
  bool screamTracker = false;   // Scream Tracker itself
  bool foreignTracker = false;  // a tracker whose playback differs from Scream Tracker's
  bool keepMacros = false;
  bool schism = false;
  std::int64_t schismDay = 0;
};

zrk::ustring TrackerWithVersion(const char* name, std::uint16_t cwtv) {
  return zrk::format_message(
      "{} {}.{}", name, (cwtv >> 8) & 0xF,
      zrk::format_with_spec(
          cwtv & 0xFFu, zrk::format_spec{zrk::format_spec::hexadecimal | zrk::format_spec::fill_zero, 2, -1, 0, {}}));
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeS3M(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  S3MFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, header.TableBytes());
}

namespace {

// The writer detection: the tracker text and the reader's flags, and for some writers the module's
// created-with version, behaviours and minimum period.
void IdentifyS3MWriter(CSoundFile& sndFile, const S3MFileHeader& header, S3MWriter& writer) {
  const std::uint16_t cwtv = header.cwtv;
  CompatBehaviourSet& behaviours = sndFile.m_playBehaviour;
  const auto applySchismRules = [&](std::int64_t day) {
    writer.tracker = SchismVersionText(cwtv, header.reservedWord);
    writer.schism = true;
    writer.schismDay = day;
    writer.foreignTracker = true;
    sndFile.m_nMinPeriod = 1;
    if (day > 0xB43A8) {
      behaviours.set(CompatPeriodIsFrequency);
      behaviours.set(CompatRetriggerNeedsSound);
    } else if (day > 0xB3C91) {
      behaviours.set(CompatRetriggerNeedsSound);
    }
    behaviours.reset(CompatOplSlideToNoteJumps);
  };
  const auto applyImpulseRules = [&]() {
    writer.foreignTracker = true;
    if (cwtv > 0x3206 && header.reservedStamp != 0) {
      FileHistoryEntry entry;
      entry.openTicks = DecodeReservedVersionStamp(cwtv, header.reservedStamp);
      sndFile.m_FileHistory.push_back(entry);
    }
    behaviours.set(CompatPeriodIsFrequency);
    behaviours.set(CompatRetriggerPlainParameter);
    behaviours.set(CompatRetriggerNeedsSound);
    behaviours.set(CompatInstrumentOnlySwitches);
    sndFile.m_nMinPeriod = 1;
  };

  if (cwtv == 0x4FFF) {
    applySchismRules(std::int64_t{header.reservedWord} + 734016);
  } else if (cwtv == 0x1320 && (header.ordNum & 0x0F) == 0 && header.special == 0 && header.ultraClicks == 0 &&
             (header.flags & 0xFFAF) == 0) {
    if (header.masterVolume & S3MFileHeader::kStereoBit) {
      writer.tracker = "Trellic Tracker / Korvane 1.17";
      sndFile.m_dwCreatedWithVersion = VersionWord(0x01160000u);
    } else {
      writer.tracker = "Trellic Tracker 1.0 alpha";
      sndFile.m_dwCreatedWithVersion = VersionWord(0x01000000u);
    }
    behaviours.set(CompatStopAtMinPeriod);
    writer.foreignTracker = true;
    writer.keepMacros = true;
  } else if (cwtv == 0x1320 && (header.ordNum & 0x0F) != 0 && header.special == 0 && header.flags == 0 &&
             header.ultraClicks == 0 && header.usePanningTable == 0) {
    writer.tracker = "Velvet Studio";
  } else if (cwtv >= 0x1000 && cwtv <= 0x1FFF) {
    writer.tracker = TrackerWithVersion("Scream Tracker", cwtv);
    writer.screamTracker = true;
  } else if (cwtv >= 0x2000 && cwtv <= 0x2FFF) {
    writer.tracker = TrackerWithVersion("Imago Orpheus", cwtv);
    writer.foreignTracker = true;
  } else if (cwtv >= 0x3000 && cwtv <= 0x3214) {
    writer.tracker = TrackerWithVersion("Impulse Tracker", cwtv);
    applyImpulseRules();
  } else if (cwtv > 0x3214 && cwtv <= 0x3FFF) {
    writer.tracker = zrk::format_message("Impulse Tracker 2.14p{}", cwtv - 0x3214);
    applyImpulseRules();
  } else if (cwtv == 0x4100) {
    writer.tracker = "BeRoTracker";
    behaviours.set(CompatStopAtMinPeriod);
    writer.foreignTracker = true;
  } else if (cwtv >= 0x4000 && cwtv <= 0x4FFE) {
    applySchismRules(std::int64_t{cwtv & 0xFFFu} + 733936);
  } else if (cwtv == 0x5447) {
    writer.tracker = "Graoumf Tracker";
  } else if (cwtv >= 0x5000 && cwtv <= 0x5FFF) {
    std::uint32_t version = std::uint32_t{cwtv & 0xFFFu} << 16;
    if (version > 0x0128FFFF)
      version |= header.reservedWord;
    sndFile.m_dwCreatedWithVersion = VersionWord(version);
    writer.tracker = "Korvane " + VersionWord::ToUString(sndFile.m_dwCreatedWithVersion);
  } else if (cwtv >= 0x6000 && cwtv <= 0x6FFF) {
    writer.tracker = "BeRoTracker";
    behaviours.set(CompatStopAtMinPeriod);
  } else if (cwtv >= 0x7000 && cwtv <= 0x7FFF) {
    writer.tracker = "CreamTracker";
  } else if (cwtv == 0xCA00) {
    writer.tracker = "Camoto";
  } else if (cwtv == 0x0208) {
    writer.tracker = "Akord";
  }
}

// The format information and what the writer means for behaviours and macros.
void ApplyS3MWriter(CSoundFile& sndFile, const S3MWriter& writer, std::uint16_t cwtv) {
  sndFile.m_modFormat.typeLong = "Scream Tracker 3";
  sndFile.m_modFormat.type = "s3m";
  sndFile.m_modFormat.tracker = zrk::ustring_bytes(writer.tracker);
  sndFile.m_modFormat.charset =
      static_cast<std::uint32_t>(sndFile.m_dwCreatedWithVersion == 0 ? CharEncoding::CP437 : CharEncoding::Windows1252);

  if (writer.foreignTracker) {
    for (const std::size_t behaviour :
         {CompatSkipMutedChannelCells, CompatSharedEffectMemory, CompatPortaKeepsPlayingSample, CompatFineVibratoDepth,
          CompatPitchSlideEndsArpeggio, CompatResumeSwappedSample, CompatClampMaxPeriod})
      sndFile.m_playBehaviour.reset(behaviour);
  }

  // Old Scream Tracker versions and the trackers that imitated them had no parametered macros.
  const bool oldScreamTracker = cwtv <= 0x1301;
  if (oldScreamTracker || (cwtv & 0xF000) == 0x1000 || (cwtv >= 0x3000 && cwtv < 0x3214)) {
    if (oldScreamTracker)
      sndFile.m_playBehaviour.reset(CompatOplSlideToNoteJumps);
    sndFile.m_MidiCfg.LoadDefaults();
    if (!writer.keepMacros)
      sndFile.m_MidiCfg.ClearParameteredAndFixed();
  } else {
    sndFile.m_MidiCfg.LoadDefaults();
  }
}

// Title, song flags, speed, tempo, global volume and the mixing levels. True when the song plays in
// stereo.
bool ApplyS3MHeader(CSoundFile& sndFile, const S3MFileHeader& header, const S3MWriter& writer) {
  const std::uint16_t cwtv = header.cwtv;
  sndFile.m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, header.songName);

  if (header.flags & S3MFileHeader::AmigaLimits)
    sndFile.m_SongFlags |= SongAmigaLimits;
  if (header.flags & S3MFileHeader::St2Vibrato)
    sndFile.m_SongFlags |= SongS3mVibratoShift;
  if (cwtv == 0x1300 || (header.flags & S3MFileHeader::FastVolumeSlides))
    sndFile.m_SongFlags |= SongFastVolumeSlides;

  sndFile.m_nDefaultSpeed = header.speed;
  if (sndFile.m_nDefaultSpeed == 0 || (sndFile.m_nDefaultSpeed == 255 && writer.screamTracker))
    sndFile.m_nDefaultSpeed = 6;
  std::uint32_t tempo = header.tempo;
  if (tempo <= 32)
    tempo = writer.screamTracker ? 125 : 32;
  sndFile.m_nDefaultTempo = tempo * 10000;

  if (header.globalVolume > 64 || (header.globalVolume == 0 && cwtv < 0x1320))
    sndFile.m_nDefaultGlobalVolume = 256;
  else
    sndFile.m_nDefaultGlobalVolume = header.globalVolume * 4u;

  const std::uint8_t master = header.masterVolume;
  if (header.formatVersion == 1 && master <= 7) {
    sndFile.m_nSamplePreAmp = master == 7 ? 127 : (master + 1u) * 16u;
  } else if ((master & ~0x10) == 2) {
    sndFile.m_nSamplePreAmp = 32;
  } else {
    sndFile.m_nSamplePreAmp = master & 0x7F;
    if (sndFile.m_nSamplePreAmp == 0)
      sndFile.m_nSamplePreAmp = 48;
    else if (sndFile.m_nSamplePreAmp < 16)
      sndFile.m_nSamplePreAmp = 16;
  }
  const bool stereo = (master & S3MFileHeader::kStereoBit) || sndFile.m_dwCreatedWithVersion != 0;
  if (!stereo)
    sndFile.m_nSamplePreAmp = (sndFile.m_nSamplePreAmp * 8 + 5) / 11;

  // Older builds of that tracker played FM instruments louder.
  sndFile.m_nSynthVolume = (writer.schism && writer.schismDay <= 0xB4022) ? 64 : 36;
  return stereo;
}

// The 32 channel type bytes: used channels, muted ones and their side of the stereo field. Returns
// which channels are FM channels.
std::array<bool, 32> SetupS3MChannels(CSoundFile& sndFile, const S3MFileHeader& header, bool stereo) {
  sndFile.m_nChannels = 4;
  std::array<bool, 32> adlibChannel{};
  for (std::uint16_t chn = 0; chn < 32; chn++) {
    ChannelSettings& settings = sndFile.m_ChannelSettings[chn];
    settings = ChannelSettings{};
    const std::uint8_t type = header.channels[chn];
    if (type == kChannelUnused) {
      settings.m_flags = ChnMute;
      continue;
    }
    sndFile.m_nChannels = static_cast<std::uint16_t>(chn + 1);
    if (stereo)
      settings.m_pan = (type & 8) ? 204 : 51;
    if (type & kChannelDisabled)
      settings.m_flags = ChnMute;
    if (IsAdlibChannel(type)) {
      settings.m_pan = 128;
      adlibChannel[chn] = true;
    }
  }
  return adlibChannel;
}

void ReadS3MOrders(CSoundFile& sndFile, zrk::IO::FileReader& file, const S3MFileHeader& header) {
  if (!file.can_read(header.ordNum))
    return;
  OrderSequence& orders = sndFile.Order();
  orders.Resize(header.ordNum);
  for (std::uint16_t i = 0; i < header.ordNum; i++) {
    const std::uint8_t entry = file.read_int_le<std::uint8_t>();
    orders[i] = entry == 0xFF ? 0xFFFF : entry == 0xFE ? 0xFFFE : entry;
  }
}

// Offsets in units of 16 bytes; all 0 when the table is not there in full.
// Scream Tracker keeps the FM channels in the centre whatever the panning table says.
void ReadS3MPanningTable(CSoundFile& sndFile, zrk::IO::FileReader& file, const S3MWriter& writer,
                         const std::array<bool, 32>& adlibChannel) {
  std::array<std::uint8_t, 32> pan{};
  file.read_struct(pan);
  for (std::uint16_t chn = 0; chn < 32; chn++) {
    if (!(pan[chn] & 0x20) || (writer.screamTracker && adlibChannel[chn]))
      continue;
    sndFile.m_ChannelSettings[chn].m_pan = static_cast<std::uint16_t>(((pan[chn] & 0x0F) * 256 + 8) / 15);
  }
}

// What the sample headers tell about the sound card the file was saved with and the encodings used.
struct S3MSampleScan {
  std::uint16_t gusAddresses = 0;
  bool anySampleDecoded = false;
  bool adpcmSeen = false;
};

S3MSampleScan ReadS3MSamples(CSoundFile& sndFile, zrk::IO::FileReader& file, const S3MFileHeader& header,
                             const std::vector<std::uint16_t>& samplePointers, const S3MWriter& writer,
                             LoadFlags loadFlags) {
  S3MSampleScan scan;
  sndFile.m_nSamples = std::min<std::uint16_t>(header.smpNum, MaxSamples);
  for (std::uint16_t smp = 0; smp < sndFile.m_nSamples; smp++) {
    S3MSampleDiskHeader sampleHeader;
    if (!file.seek(std::uint32_t{samplePointers[smp]} * 16) || !file.read_struct(sampleHeader))
      continue;
    SampleRecord& sample = sndFile.m_Samples[smp + 1];
    sampleHeader.ToSample(sample, writer.screamTracker);
    CopyFixedNameField(sndFile.m_szNames[smp + 1].data(), sndFile.m_szNames[smp + 1].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, sampleHeader.name));
    if (sampleHeader.sampleType > S3MSampleDiskHeader::TypePcm)
      continue;
    // Scream Tracker keeps each sample's address in Gravis Ultrasound memory here; all zero means
    // the file was saved with a Sound Blaster.
    scan.gusAddresses |= static_cast<std::uint16_t>(static_cast<std::uint8_t>(sampleHeader.reserved2[4]) |
                                                    (static_cast<std::uint8_t>(sampleHeader.reserved2[5]) << 8));
    if ((loadFlags & LoadSamples) && sampleHeader.length != 0 && file.seek(sampleHeader.GetDataOffset())) {
      const SampleDataFormat format = sampleHeader.GetDataFormat(header.formatVersion == 1);
      format.DecodeInto(sample, file);
      scan.anySampleDecoded = true;
      if (format.encoding == SampleEncoding::Adpcm4Bit)
        scan.adpcmSeen = true;
    }
  }
  return scan;
}

// Scream Tracker played differently on the Gravis Ultrasound and on the Sound Blaster.
void ApplyS3MSoundCard(CSoundFile& sndFile, const S3MWriter& writer, const S3MSampleScan& scan, std::uint16_t cwtv) {
  if (writer.screamTracker) {
    if (scan.anySampleDecoded && scan.gusAddresses == 0 && cwtv != 0x1300) {
      sndFile.m_modFormat.tracker = "Unknown";
    } else if (scan.gusAddresses > 1) {
      sndFile.m_playBehaviour.set(CompatPortaKeepsPlayingSample);
      sndFile.m_playBehaviour.reset(CompatInstrumentOnlySwitches);
      sndFile.m_playBehaviour.reset(CompatRetriggerNeedsSound);
      sndFile.m_modFormat.tracker += " (GUS)";
      sndFile.m_nSamplePreAmp = 48;
    } else {
      sndFile.m_playBehaviour.reset(CompatPortaKeepsPlayingSample);
      sndFile.m_playBehaviour.set(CompatInstrumentOnlySwitches);
      sndFile.m_playBehaviour.set(CompatRetriggerNeedsSound);
      sndFile.m_modFormat.tracker += " (SB)";
    }
  }
  if (scan.adpcmSeen)
    sndFile.m_modFormat.tracker += " (ADPCM packed)";
}

// Counts of Zxx commands that only make sense as Scream Tracker 3.0x panning (Z00..Z07 left,
// Z09..Z0F right).
struct S3MZxxCount {
  bool zxxAboveF = false;
  int zxxLeft = 0, zxxRight = 0;
};

// One packed cell after its info byte.
void ReadS3MCell(zrk::IO::FileReader& file, std::uint8_t info, PatternCell& cell, std::uint16_t cwtv,
                 S3MZxxCount& zxx) {
  if (info & 0x20) {
    const std::uint8_t note = file.read_int_le<std::uint8_t>();
    cell.instr = file.read_int_le<std::uint8_t>();
    SetS3MPackedNote(cell, note, NoteMin + 12);  // the file's octave 0 is our octave 1
  }
  if (info & 0x40) {
    const std::uint8_t volume = file.read_int_le<std::uint8_t>();
    if (volume >= 0x80 && volume <= 0xC0) {
      cell.volcmd = VolumeEffectType::SetPanning;
      cell.vol = static_cast<std::uint8_t>(volume - 0x80);
    } else {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = std::min<std::uint8_t>(volume, 64);
    }
  }
  if (info & 0x80) {
    std::array<std::uint8_t, 2> effect{};
    file.read_struct(effect);
    TranslateS3MEffect(cell, effect[0], effect[1], false);
    if (cell.command == EffectType::ExtendedGroupS && (cell.param & 0xF0) == 0xA0 && cwtv <= 0x131F) {
      // Scream Tracker 3.0x used SAx as panning.
      cell.param = static_cast<std::uint8_t>(0x80 | ((cell.param & 0x0F) ^ 8));
    } else if (cell.command == EffectType::MacroTrigger) {
      if (cell.param > 0x0F)
        zxx.zxxAboveF = true;
      else if (cell.param < 8)
        zxx.zxxLeft++;
      else if (cell.param > 8)
        zxx.zxxRight++;
    } else if (cell.command == EffectType::SampleOffset && cell.param == 0 && cwtv <= 0x1301) {
      // Old Scream Tracker versions ignore O00 rather than repeating the last offset.
      cell.command = EffectType::ParameterOnly;
    }
  }
}

S3MZxxCount ReadS3MPatterns(CSoundFile& sndFile, zrk::IO::FileReader& file, const S3MFileHeader& header,
                            const std::vector<std::uint16_t>& patternPointers) {
  const std::uint16_t cwtv = header.cwtv;
  const std::uint16_t patterns = std::min(static_cast<std::uint16_t>(header.patNum), kMaxStoredPatterns);
  sndFile.m_Patterns.SetCount(patterns);
  S3MZxxCount zxx;
  for (std::uint16_t pat = 0; pat < patterns; pat++) {
    if (!sndFile.m_Patterns.Insert(pat, kRowsPerPattern))
      continue;
    if (patternPointers[pat] == 0 || !file.seek(std::uint32_t{patternPointers[pat]} * 16))
      continue;
    file.skip(2);  // the packed length, which Scream Tracker does not rely on either
    ReadS3MPackedRows(
        file, sndFile.m_Patterns[pat], kRowsPerPattern, sndFile.m_nChannels,
        [&](std::uint8_t info, PatternCell& cell, std::uint32_t /*row*/) { ReadS3MCell(file, info, cell, cwtv, zxx); });
  }
  return zxx;
}

// Some files meant for old Scream Tracker versions use Z00..Z0F as panning, which those versions
// played that way; when every channel's Zxx looks like it, convert them to S8x.
void ConvertS3MZxxPanning(CSoundFile& sndFile, const S3MZxxCount& zxx, std::uint16_t cwtv) {
  const std::uint16_t channels = sndFile.m_nChannels;
  if (cwtv <= 0x131F && !zxx.zxxAboveF && zxx.zxxLeft + zxx.zxxRight >= channels &&
      channels > zxx.zxxRight - zxx.zxxLeft) {
    for (Pattern& pattern : sndFile.m_Patterns) {
      for (PatternCell& cell : pattern.GetCells()) {
        if (cell.command == EffectType::MacroTrigger) {
          cell.command = EffectType::ExtendedGroupS;
          cell.param |= 0x80;
        }
      }
    }
  }
}

}  // namespace

bool CSoundFile::ImportS3M(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  S3MFileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.TableBytes()))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeS3m);
  m_nMinPeriod = 64;
  m_nMaxPeriod = 0x7FFF;

  const std::uint16_t cwtv = header.cwtv;
  S3MWriter writer;
  IdentifyS3MWriter(*this, header, writer);
  ApplyS3MWriter(*this, writer, cwtv);
  const bool stereo = ApplyS3MHeader(*this, header, writer);
  const std::array<bool, 32> adlibChannel = SetupS3MChannels(*this, header, stereo);

  ReadS3MOrders(*this, file, header);
  const std::vector<std::uint16_t> samplePointers = ReadS3MParapointers(file, file.position(), header.smpNum);
  const std::vector<std::uint16_t> patternPointers = ReadS3MParapointers(file, file.position(), header.patNum);
  if (header.usePanningTable == S3MFileHeader::kPanningTablePresent)
    ReadS3MPanningTable(*this, file, writer, adlibChannel);

  const S3MSampleScan samples = ReadS3MSamples(*this, file, header, samplePointers, writer, loadFlags);
  ApplyS3MSoundCard(*this, writer, samples, cwtv);

  if (!(loadFlags & LoadPatterns))
    return true;
  const S3MZxxCount zxx = ReadS3MPatterns(*this, file, header, patternPointers);
  ConvertS3MZxxPanning(*this, zxx, cwtv);
  return true;
}

}  // namespace Korvane
