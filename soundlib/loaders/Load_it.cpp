// The probe and reader of Impulse Tracker modules and of the own ZRKM format, an IT file with its own
// magic (or a trailer), extra chunks between and after the IT structures and a serialised block at
// the end. The reader builds the whole module: header, channels, orders, instruments, samples
// (compressed ones too), patterns, song message, MIDI macros, edit history, plug-in slots and the
// extended instrument and song properties. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "soundlib/model/ExtendedProperties.hpp"
#include "soundlib/samples/ITInstruments.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/loaders/ITWriterId.hpp"
#include "soundlib/loaders/PluginChunks.hpp"
#include "soundlib/loaders/S3MEffects.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/ZrkmSongData.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/format/number_text.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kMidiConfigBytes = 4896;
constexpr std::uint32_t kChannelNameBytes = 20;
constexpr std::uint32_t kPatternNameBytes = 32;
constexpr std::uint32_t kOwnFormatOrderMax = 4000;
constexpr std::uint32_t kMaxChannelIndex = 127;  // (byte & 0x7F) - 1 can name channels 0..126

bool HeaderIsValid(const ITFileHeader& header) {
  return (MagicEquals(header.id, "IMPM") || MagicEquals(header.id, "krz.")) && header.insNum <= 255 &&
         header.smpNum <= MaxSamples;
}

std::uint64_t TableBytes(const ITFileHeader& header) {
  return std::uint64_t{header.ordNum} + 4 * (std::uint64_t{header.insNum} + header.smpNum + header.patNum);
}

// An own-format file with one of these versions stores its order list with 32-bit entries.
bool HasWideOrderList(std::uint16_t cwtv) { return cwtv >= 0x88B && cwtv <= 0x88D; }

std::vector<std::uint32_t> ReadOffsets(zrk::IO::FileReader& file, std::uint16_t count) {
  std::vector<std::uint32_t> offsets(count);
  for (auto& offset : offsets)
    offset = file.read_int_le<std::uint32_t>();
  return offsets;
}

// 7 bits per byte, most significant group first; bit 7 says more bytes follow. A value that needs
// more than 32 bits counts as 0xFFFFFFFF.
std::uint32_t ReadVariableLength(zrk::IO::FileReader& file) {
  std::uint64_t value = 0;
  bool tooLarge = false;
  std::uint8_t byte = 0;
  do {
    if (!file.can_read(1))
      break;
    byte = file.read_int_le<std::uint8_t>();
    value = (value << 7) | (byte & 0x7Fu);
    if (value > 0xFFFFFFFFu) {
      tooLarge = true;
      value = 0;
    }
  } while (byte & 0x80);
  return tooLarge ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// The bytes a sample's data takes in the file, when the format says so without decoding it.
std::optional<std::uint64_t> EncodedSize(const SampleDataFormat& format, std::uint32_t length) {
  const std::uint64_t channels = format.StoredChannels();
  const std::uint64_t frames = length;
  switch (format.encoding) {
  case SampleEncoding::ItCompressed214:
  case SampleEncoding::ItCompressed215:
  case SampleEncoding::AmsPacked:
  case SampleEncoding::DmfHuffman:
  case SampleEncoding::MdlPacked: return std::nullopt;
  case SampleEncoding::PtmDelta16: return 2 * frames * channels;
  case SampleEncoding::Adpcm4Bit: return 16 + (frames + 1) / 2 * channels;
  case SampleEncoding::MuLaw:
  case SampleEncoding::ALaw: return frames * channels;
  default: break;
  }
  if (format.bitDepth == 0)
    return std::nullopt;
  if (format.bitDepth % 8 != 0)
    return (frames + 1) / 2 * channels;
  return format.bitDepth / 8u * frames * channels;
}

// Per-channel state of the IT pattern packing: the mask and the last values, in cell form.
struct PackingState {
  std::array<std::uint8_t, kMaxChannelIndex> mask{};
  std::array<PatternCell, kMaxChannelIndex> last{};
};

// The channel an entry byte names (0 when its low seven bits are 0).
std::uint16_t EntryChannel(std::uint8_t entry) {
  const std::uint8_t low = entry & 0x7F;
  return low == 0 ? 0 : static_cast<std::uint16_t>(low - 1);
}

std::uint8_t ConvertNote(std::uint8_t stored, bool ownFormat) {
  if (ownFormat)
    return stored < 128 ? static_cast<std::uint8_t>(stored + 1) : stored;
  if (stored < 120)
    return static_cast<std::uint8_t>(stored + 1);
  if (stored == 253)
    return NoteNone;
  if (stored >= 254)
    return stored;
  return NoteFade;
}

void ConvertVolume(std::uint8_t stored, PatternCell& cell, VersionWord lastSavedWith) {
  struct Range {
    std::uint8_t first, last;
    VolumeEffectType command;
  };
  static constexpr Range kRanges[] = {
      {0, 64, VolumeEffectType::SetVolume},         {65, 74, VolumeEffectType::FineVolumeUp},
      {75, 84, VolumeEffectType::FineVolumeDown},   {85, 94, VolumeEffectType::VolumeSlideUp},
      {95, 104, VolumeEffectType::VolumeSlideDown}, {105, 114, VolumeEffectType::PitchSlideDown},
      {115, 124, VolumeEffectType::PitchSlideUp},   {128, 192, VolumeEffectType::SetPanning},
      {193, 202, VolumeEffectType::SlideToNote},    {203, 212, VolumeEffectType::VibratoDepth},
      {223, 232, VolumeEffectType::OffsetToCue},
  };
  for (const Range& range : kRanges) {
    if (stored < range.first || stored > range.last)
      continue;
    cell.volcmd = range.command;
    cell.vol = static_cast<std::uint8_t>(stored - range.first);
    // Our editor up to 1.17.02.54 wrote the vibrato speed into this range.
    if (range.command == VolumeEffectType::VibratoDepth && cell.vol != 0 && lastSavedWith != 0 &&
        lastSavedWith <= VersionWord(0x01170254u))
      cell.volcmd = VolumeEffectType::VibratoSpeed;
    return;
  }
}

// Unpacks one pattern from its packed data, ending after `rows` row ends or when the data is
// exhausted. Without a pattern it only finds the channel count the cells need (raising `channels`);
// with one, cells of channels at or beyond `channels` are read and dropped.
void UnpackPattern(zrk::IO::FileReader data, std::uint32_t rows, Pattern* pattern, std::uint16_t& channels,
                   bool ownFormat, VersionWord lastSavedWith) {
  PackingState state;
  PatternCell scratch;
  std::uint32_t row = 0;
  while (row < rows && data.can_read(1)) {
    const std::uint8_t entry = data.read_int_le<std::uint8_t>();
    if (entry == 0) {
      row++;
      continue;
    }
    const std::uint16_t chn = EntryChannel(entry);
    if (entry & 0x80)
      state.mask[chn] = data.read_int_le<std::uint8_t>();
    const std::uint8_t mask = state.mask[chn];
    if (pattern == nullptr && (mask & 0x0F) && chn >= channels)
      channels = static_cast<std::uint16_t>(chn + 1);
    PatternCell& last = state.last[chn];
    PatternCell& cell = (pattern != nullptr && chn < channels) ? pattern->GetCell(row, chn) : scratch;
    if (mask & 0x10)
      cell.note = last.note;
    if (mask & 0x20)
      cell.instr = last.instr;
    if (mask & 0x40) {
      cell.volcmd = last.volcmd;
      cell.vol = last.vol;
    }
    if (mask & 0x80) {
      cell.command = last.command;
      cell.param = last.param;
    }
    if (mask & 0x01)
      last.note = cell.note = ConvertNote(data.read_int_le<std::uint8_t>(), ownFormat);
    if (mask & 0x02)
      last.instr = cell.instr = data.read_int_le<std::uint8_t>();
    if (mask & 0x04) {
      ConvertVolume(data.read_int_le<std::uint8_t>(), cell, lastSavedWith);
      last.volcmd = cell.volcmd;
      last.vol = cell.vol;
    }
    if (mask & 0x08) {
      const std::uint8_t command = data.read_int_le<std::uint8_t>();
      const std::uint8_t param = data.read_int_le<std::uint8_t>();
      TranslateS3MEffect(cell, command, param, true);
      last.command = cell.command;
      last.param = cell.param;
    }
  }
}

// The structures that compressed sample data leaves behind: blocks of a 16-bit length and data.
// Skips them until the extension blocks start.
void SkipToExtensions(zrk::IO::FileReader& file) {
  while (file.can_read(4)) {
    if (file.read_magic("XKRZ") || file.read_magic("SKRZ")) {
      const std::uint32_t code = file.read_int_le<std::uint32_t>();
      file.seek(file.position() - 8);
      // An extension entry code is made of printable characters.
      if (!(code & 0x80808080u) && (code & 0x60606060u))
        break;
    }
    file.skip(file.read_int_le<std::uint16_t>());
  }
}

// Our own format is marked by its magic, or in an IT file from our editor by a trailer that points to
// its song data. The offset of that song data, 0 when the file is plain IT.
std::uint32_t DetectOwnFormat(CSoundFile& sndFile, zrk::IO::FileReader& file, const ITFileHeader& header) {
  const std::uint16_t cwtv = header.cwtv;
  const std::uint32_t trailerAt = file.length() - 4;
  if (MagicEquals(header.id, "krz.")) {
    sndFile.SetModuleType(ModTypeZrkm);
    return file.get_chunk_at(trailerAt, 4).read_int_le<std::uint32_t>();
  }
  if (cwtv >= 0x889 && cwtv <= 0xFFF) {
    const std::uint32_t offset = file.get_chunk_at(trailerAt, 4).read_int_le<std::uint32_t>();
    zrk::IO::FileReader trailer = file.get_chunk_at(offset, 3);
    if (offset > 255 && offset < file.length() && trailer.read_magic("228")) {
      sndFile.SetModuleType(ModTypeZrkm);
      if (cwtv > 0x891)
        sndFile.AddToLog(LogInformation,
                         "The loaded file was made with a more recent Korvane version and this version "
                         "may not be able to load all the features or play the file correctly.");
      return offset;
    }
  }
  return 0;
}

// Song flags, title, row highlights, volumes, speed and tempo, and the 64 channels' settings.
void ApplyITHeader(CSoundFile& sndFile, const ITFileHeader& header) {
  sndFile.m_SongFlags = 0;
  if (header.flags & ITFileHeader::LinearSlides)
    sndFile.m_SongFlags |= SongLinearSlides;
  if (header.flags & ITFileHeader::OldEffects)
    sndFile.m_SongFlags |= SongItOldEffects;
  if (header.flags & ITFileHeader::CompatibleGxx)
    sndFile.m_SongFlags |= SongItCompatibleGxx;
  if (header.flags & ITFileHeader::ExtendedFilterRange)
    sndFile.m_SongFlags |= SongExtendedFilterRange;

  sndFile.m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.songName);

  if ((header.special & ITFileHeader::RowHighlightsValid) &&
      (sndFile.m_dwLastSavedWithVersion == 0 || sndFile.m_dwLastSavedWithVersion >= VersionWord(0x01170302u))) {
    sndFile.m_nDefaultRowsPerBeat = header.highlightMinor;
    sndFile.m_nDefaultRowsPerMeasure = header.highlightMajor;
  }

  sndFile.m_nDefaultGlobalVolume = header.globalVolume > 128 ? 256 : header.globalVolume * 2u;
  if (header.speed != 0)
    sndFile.m_nDefaultSpeed = header.speed;
  sndFile.m_nDefaultTempo = std::max<std::uint32_t>(header.tempo, 31) * 10000;
  sndFile.m_nSamplePreAmp = std::min<std::uint32_t>(header.mixVolume, 128);

  for (std::uint16_t chn = 0; chn < 64; chn++) {
    const std::uint8_t pan = header.channelPan[chn];
    if (pan == 0xFF)
      continue;
    ChannelSettings& settings = sndFile.m_ChannelSettings[chn];
    settings = ChannelSettings{};
    if (pan & 0x80)
      settings.m_flags = ChnMute;
    settings.m_volume = std::min<std::uint8_t>(header.channelVolume[chn], 64);
    const std::uint8_t position = pan & 0x7F;
    if (position <= 64)
      settings.m_pan = static_cast<std::uint16_t>(position * 4);
    else if (position == 100)
      settings.m_flags |= ChnSurround;
  }
}

// The order list after the header; false for a malformed wide order list of our own format.
bool ReadITOrders(CSoundFile& sndFile, zrk::IO::FileReader& file, const ITFileHeader& header, bool ownFormat) {
  OrderSequence& orders = sndFile.Order();
  if (ownFormat && HasWideOrderList(header.cwtv)) {
    if (file.read_int_le<std::uint16_t>() != 0)
      return false;
    const std::uint32_t count = file.read_int_le<std::uint32_t>();
    if (count > kOwnFormatOrderMax || !file.can_read(std::uint64_t{count} * 4))
      return false;
    orders.Resize(count);
    for (std::uint32_t i = 0; i < count; i++)
      orders[i] = static_cast<std::uint16_t>(file.read_int_le<std::uint32_t>());
  } else if (file.can_read(header.ordNum)) {
    orders.Resize(header.ordNum);
    for (std::uint16_t i = 0; i < header.ordNum; i++) {
      const std::uint8_t entry = file.read_int_le<std::uint8_t>();
      orders[i] = entry == 255 ? kOrderEndOfSong : entry == 254 ? kOrderSkip : entry;
    }
  }
  return true;
}

// The offsets of the instrument, sample and pattern headers.
struct ITOffsets {
  std::vector<std::uint32_t> instruments, samples, patterns;
};

// For each entry, the first entry with the same offset. Files built to be hostile name one pattern or
// sample header from thousands of places; each is decoded once and the others copy it.
std::vector<std::uint16_t> FirstWithSameOffset(const std::vector<std::uint32_t>& offsets) {
  std::vector<std::uint16_t> first(offsets.size());
  std::unordered_map<std::uint32_t, std::uint16_t> seen;
  for (std::size_t i = 0; i < offsets.size(); i++)
    first[i] = seen.try_emplace(offsets[i], static_cast<std::uint16_t>(i)).first->second;
  return first;
}

// Where the first structure lies: the blocks between the header tables and it end there.
std::uint32_t LowestStructureOffset(const ITFileHeader& header, const ITOffsets& offsets) {
  std::uint32_t lowestOffset = 0xFFFFFFFF;
  for (const auto* table : {&offsets.instruments, &offsets.samples, &offsets.patterns}) {
    for (const std::uint32_t offset : *table) {
      if (offset != 0)
        lowestOffset = std::min(lowestOffset, offset);
    }
  }
  if ((header.special & ITFileHeader::SongMessagePresent) && header.msgOffset != 0)
    lowestOffset = std::min<std::uint32_t>(lowestOffset, header.msgOffset);
  return lowestOffset;
}

// Files converted from MO3 by old unpackers carry no history and tell-tale header values.
bool IsPossiblyUnmo3(const ITFileHeader& header) {
  return header.cmwt == 0x214 && (header.cwtv == 0x214 || header.cwtv == 0) && header.highlightMinor == 0 &&
         header.highlightMajor == 0 && header.pitchWheelDepth == 0 && header.ReservedValue() == 0 &&
         !(header.flags & 0xC0);
}

// Old unpackers wrote a second, empty sample offset table in files without instruments.
void DetectUnmo3Version(zrk::IO::FileReader& file, const ITFileHeader& header, std::uint32_t lowestOffset,
                        ITWriterIdentity& identity) {
  if (header.insNum == 0 && header.smpNum != 0 &&
      std::uint64_t{file.position()} + 4 * std::uint64_t{header.smpNum} + 2 <= lowestOffset) {
    bool allZero = true;
    for (std::uint16_t i = 0; i < header.smpNum; i++) {
      if (file.read_int_le<std::uint32_t>() != 0) {
        file.seek(file.position() - 4 - 4u * i);
        allZero = false;
        break;
      }
    }
    if (allZero)
      identity.madeWith = "UNMO3 <= 2.4";
  }
  if (header.cwtv == 0)
    identity.madeWith = "UNMO3 v0/1";
}

// The edit history, when it fits before the first structure; otherwise the file steps back over its count.
void ReadITEditHistory(CSoundFile& sndFile, zrk::IO::FileReader& file, const ITFileHeader& header,
                       std::uint32_t lowestOffset, bool possiblyUnmo3, ITWriterIdentity& identity) {
  if (header.special & ITFileHeader::EditHistoryPresent) {
    const std::uint16_t entries = file.read_int_le<std::uint16_t>();
    const std::uint64_t bytes = 8 * std::uint64_t{entries};
    if (file.can_read(bytes) && std::uint64_t{file.position()} + bytes <= lowestOffset) {
      sndFile.m_FileHistory.resize(entries);
      for (FileHistoryEntry& entry : sndFile.m_FileHistory) {
        ITEditHistoryEntry stored;
        file.read_struct(stored);
        entry.start = stored.ToDateTime();
        entry.openTicks = stored.runTime;
      }
      if (entries == 0 && possiblyUnmo3)
        identity.madeWith = (header.special & ITFileHeader::RowHighlightsValid) ? "UNMO3 <= 2.4.0.1" : "UNMO3";
    } else {
      file.seek(file.position() - 2);
    }
  } else if (possiblyUnmo3 && header.special <= 1 && file.can_read(2)) {
    // A look for the empty history old unpackers wrote: a file that ends here lacks nothing, and
    // the zeros read past its end would be no sign of the unpacker.
    if (file.read_int_le<std::uint16_t>() == 0)
      identity.madeWith = "UNMO3 <= 2.4";
    else
      file.seek(file.position() - 2);
  }
}

void ReadITMidiConfig(CSoundFile& sndFile, zrk::IO::FileReader& file, const ITFileHeader& header) {
  if (!(header.special & ITFileHeader::EmbeddedMidiConfig) && !(header.flags & ITFileHeader::ReqEmbeddedMidiConfig))
    return;
  if (file.can_read(kMidiConfigBytes)) {
    const auto block = file.view_bytes(kMidiConfigBytes, true);
    sndFile.m_MidiCfg.LoadBlock(block.span());
    sndFile.m_MidiCfg.CleanAll();
  } else {
    sndFile.m_MidiCfg = MidiMacroSet{};
  }
  if (header.cwtv < 0x214)
    sndFile.m_MidiCfg.ClearParameteredAndFixed();
}

// "CNAM": channel names, which also give the first channel count. True when the chunk is there.
bool ReadITChannelNames(CSoundFile& sndFile, zrk::IO::FileReader& file) {
  sndFile.m_nChannels = 1;
  if (!file.read_magic("CNAM"))
    return false;
  zrk::IO::FileReader names = file.read_chunk(file.read_int_le<std::uint32_t>());
  const std::uint32_t named = std::min<std::uint32_t>(names.length() / kChannelNameBytes, MaxPatternChannels);
  // At least one channel, whatever the chunk holds: a module without channels cannot play, and
  // nothing raises the count again when no pattern has a cell.
  sndFile.m_nChannels = static_cast<std::uint16_t>(std::max<std::uint32_t>(named, 1));
  for (std::uint16_t chn = 0; chn < named; chn++) {
    std::array<char, kChannelNameBytes> name{};
    names.read_struct(name);
    CopyFixedNameField(sndFile.m_ChannelSettings[chn].m_name,
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, name.data(), name.size()));
  }
  return true;
}

// The plug-in chunks fill the space up to the first structure (or to the end of the file). A file
// without structures has 0xFFFFFFFF for the first one, which is no claim that the file goes on.
PluginChunkResult ReadITPluginRegion(CSoundFile& sndFile, zrk::IO::FileReader& file, std::uint32_t lowestOffset) {
  const std::uint64_t regionEnd =
      lowestOffset >= file.position() ? std::min<std::uint64_t>(lowestOffset, file.length()) : file.length();
  zrk::IO::FileReader pluginRegion = file.read_chunk(regionEnd - file.position());
  PluginChunkResult plugins = ReadPluginChunks(pluginRegion, sndFile.m_MixPlugins);
  if (plugins.channelPlugins) {
    for (std::uint16_t chn = 0; chn < MaxPatternChannels; chn++)
      sndFile.m_ChannelSettings[chn].m_mixPlugin = (*plugins.channelPlugins)[chn];
  }
  return plugins;
}

void ReadITInstruments(CSoundFile& sndFile, zrk::IO::FileReader& file, const ITFileHeader& header,
                       const std::vector<std::uint32_t>& instrumentOffsets) {
  sndFile.m_nInstruments = 0;
  if (!(header.flags & ITFileHeader::InstrumentMode))
    return;
  sndFile.m_nInstruments = std::min<std::uint16_t>(header.insNum, MaxInstrumentSlots - 1);
  for (std::uint16_t ins = 0; ins < sndFile.m_nInstruments; ins++) {
    if (instrumentOffsets[ins] == 0 || !file.seek(instrumentOffsets[ins]) ||
        !file.can_read(ITInstrumentDiskHeader::kSize))
      continue;
    InstrumentRecord* instrument = sndFile.TakeInstrumentSlot(static_cast<std::uint16_t>(ins + 1));
    if (instrument == nullptr)
      continue;
    ReadITInstrument(sndFile, file, *instrument, header.cmwt);
    instrument->m_midiPitchWheelDepth = static_cast<std::int8_t>(header.pitchWheelDepth);
  }
}

// What the samples tell the later steps: where the structures end, whether the size of the last
// sample's data is unknown (compressed and not decoded), and the encodings that identify writers.
struct ITSampleScan {
  std::uint64_t structureEnd = 0;
  bool unsignedSampleSeen = false, adpcmSampleSeen = false, lastSampleSizeUnknown = false;
};

// The sample's data at the file's position: an OPL patch, the name of an external file, or PCM that is
// decoded (or copied from `sameHeader`, an earlier sample read from the same header), or skipped
// without samples to load.
void ReadITSampleData(CSoundFile& sndFile, zrk::IO::FileReader& file, const ITSampleDiskHeader& sampleHeader,
                      std::uint16_t smp, const SampleRecord* sameHeader, std::uint16_t cwtv, LoadFlags loadFlags,
                      ITSampleScan& scan) {
  SampleRecord& sample = sndFile.m_Samples[smp + 1];
  if (sample.IsOpl()) {
    OplPatch patch;
    if (file.read(patch))
      sample.SetOplInstrument(true, patch);
    scan.lastSampleSizeUnknown = false;
  } else if (sample.m_flags & SampleFlagOwnFormatOnly) {
    // The data lies in a file of its own, which a module player has no business opening.
    const std::uint32_t nameLength = ReadVariableLength(file);
    if ((loadFlags & LoadSamples) && nameLength != 0) {
      const auto name = file.view_bytes(nameLength, true);
      sndFile.AddToLog(
          LogWarning,
          zrk::format_message("Loading external sample {} ('{}') failed: External samples are not supported.", smp + 1,
                              zrk::read_fixed_string(zrk::fixed_string_mode::null_padded,
                                                     reinterpret_cast<const char*>(name.data()), name.size())));
    } else {
      file.skip(nameLength);
    }
    scan.lastSampleSizeUnknown = false;
  } else {
    const SampleDataFormat format = sampleHeader.GetDataFormat(cwtv);
    if (loadFlags & LoadSamples) {
      if (sameHeader != nullptr && sameHeader->HasSampleData())
        sample.CloneDataFrom(*sameHeader);
      else
        format.DecodeInto(sample, file);
      scan.lastSampleSizeUnknown = false;
    } else if (const auto size = EncodedSize(format, sample.m_length)) {
      // Sizes come from the header: 64-bit arithmetic, and never beyond the data there is.
      file.skip(std::min<std::uint64_t>(*size, file.bytes_left()));
      scan.lastSampleSizeUnknown = false;
    } else {
      scan.lastSampleSizeUnknown = true;
    }
    if (format.encoding == SampleEncoding::UnsignedPcm && sample.m_length != 0)
      scan.unsignedSampleSeen = true;
    if (format.encoding == SampleEncoding::Adpcm4Bit)
      scan.adpcmSampleSeen = true;
  }
}

ITSampleScan ReadITSamples(CSoundFile& sndFile, zrk::IO::FileReader& file, const ITFileHeader& header,
                           const std::vector<std::uint32_t>& sampleOffsets, LoadFlags loadFlags) {
  ITSampleScan scan;
  sndFile.m_nSamples = std::min<std::uint16_t>(header.smpNum, MaxSamples);
  scan.structureEnd = header.smpNum != 0 ? std::uint64_t{sampleOffsets.back()} + 80 : 0;
  const std::vector<std::uint16_t> firstWithHeader = FirstWithSameOffset(sampleOffsets);
  for (std::uint16_t smp = 0; smp < sndFile.m_nSamples; smp++) {
    ITSampleDiskHeader sampleHeader;
    if (sampleOffsets[smp] == 0 || !file.seek(sampleOffsets[smp]) || !file.read(sampleHeader))
      continue;
    SampleRecord& sample = sndFile.m_Samples[smp + 1];
    const std::uint32_t dataOffset = sampleHeader.ToSample(sample);
    CopyFixedNameField(sndFile.m_szNames[smp + 1].data(), sndFile.m_szNames[smp + 1].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, sampleHeader.name));
    if (!file.seek(dataOffset))
      continue;
    const std::uint16_t first = firstWithHeader[smp];
    const SampleRecord* sameHeader = first != smp ? &sndFile.m_Samples[first + 1] : nullptr;
    ReadITSampleData(sndFile, file, sampleHeader, smp, sameHeader, header.cwtv, loadFlags, scan);
    scan.structureEnd = std::max<std::uint64_t>(scan.structureEnd, file.position());
  }
  sndFile.m_nSamples = std::max<std::uint16_t>(sndFile.m_nSamples, 1);
  return scan;
}

// The header that a known XM-to-IT converter writes, which also leaves unsigned samples behind.
bool IsXMConversionHeader(const ITFileHeader& header) {
  return header.cwtv == 0x204 && header.cmwt == 0x200 && header.ReservedValue() == 0 &&
         (header.flags & ~ITFileHeader::LinearSlides) == 0x15 && header.globalVolume == 128 && header.mixVolume == 48 &&
         header.separation == 128 && header.pitchWheelDepth == 0 && header.special == 0 && header.msgLength == 0 &&
         std::all_of(std::begin(header.channelPan), std::end(header.channelPan),
                     [](std::uint8_t pan) { return (pan & 0x7F) == 32; }) &&
         std::all_of(std::begin(header.channelVolume), std::end(header.channelVolume),
                     [](std::uint8_t volume) { return volume == 64; }) &&
         std::all_of(header.songName + 20, header.songName + 26, [](char c) { return c == 0; });
}

// The patterns to load: no more than the format allows, none without patterns to load.
std::uint16_t ITPatternsToLoad(CSoundFile& sndFile, const ITFileHeader& header, LoadFlags loadFlags) {
  const std::uint16_t patternMax = sndFile.GetModSpecifications().patternsMax;
  std::uint16_t patterns = std::min(static_cast<std::uint16_t>(header.patNum), patternMax);
  if (patterns != header.patNum)
    sndFile.AddToLog(LogWarning,
                     zrk::format_message("The module contains {} patterns but only {} patterns can be loaded in this "
                                         "Korvane version.",
                                         header.patNum.get(), patternMax));
  if (!(loadFlags & LoadPatterns))
    patterns = 0;
  return patterns;
}

// The channel count is what the patterns use: a first pass over all of them.
void CountITChannels(CSoundFile& sndFile, zrk::IO::FileReader& file, const std::vector<std::uint32_t>& patternOffsets,
                     std::uint16_t patterns, bool ownFormat, std::uint64_t& structureEnd) {
  const std::vector<std::uint16_t> firstWithData = FirstWithSameOffset(patternOffsets);
  for (std::uint16_t pat = 0; pat < patterns; pat++) {
    // Data counted once needs no second look.
    if (patternOffsets[pat] == 0 || firstWithData[pat] != pat || !file.seek(patternOffsets[pat]))
      continue;
    const std::uint16_t length = file.read_int_le<std::uint16_t>();
    const std::uint16_t rows = file.read_int_le<std::uint16_t>();
    if (rows < 1 || rows > MaxPatternRows || !file.skip(4))
      continue;
    UnpackPattern(file.read_chunk(length), rows, nullptr, sndFile.m_nChannels, ownFormat,
                  sndFile.m_dwLastSavedWithVersion);
    structureEnd = std::max<std::uint64_t>(structureEnd, file.position());
  }
}

// A pattern whose offset names the data of an earlier, decoded pattern: a copy of its cells.
bool CopyITPattern(CSoundFile& sndFile, std::uint16_t pat, std::uint16_t source) {
  if (!sndFile.m_Patterns.IsValidIndex(source) ||
      !sndFile.m_Patterns.Insert(pat, sndFile.m_Patterns[source].GetNumRows()))
    return false;
  const std::vector<PatternCell>& cells = sndFile.m_Patterns[source].GetCells();
  std::copy(cells.begin(), cells.end(), sndFile.m_Patterns[pat].GetCells().begin());
  return true;
}

// The second pass: every pattern with its name from "PNAM"; a pattern without data is 64 empty rows.
void ReadITPatterns(CSoundFile& sndFile, zrk::IO::FileReader& file, const std::vector<std::uint32_t>& patternOffsets,
                    std::uint16_t patterns, zrk::IO::FileReader& patternNames, bool ownFormat) {
  const auto nameNext = [&](Pattern& pattern) {
    std::array<char, kPatternNameBytes> name{};
    patternNames.read_struct(name);
    pattern.SetNameFromBuffer(name.data(), name.size());
  };
  sndFile.m_Patterns.SetCount(patterns);
  const std::vector<std::uint16_t> firstWithData = FirstWithSameOffset(patternOffsets);
  for (std::uint16_t pat = 0; pat < patterns; pat++) {
    if (patternOffsets[pat] != 0 && firstWithData[pat] != pat && CopyITPattern(sndFile, pat, firstWithData[pat])) {
      nameNext(sndFile.m_Patterns[pat]);
      continue;
    }
    if (patternOffsets[pat] == 0 || !file.seek(patternOffsets[pat])) {
      if (!sndFile.m_Patterns.Insert(pat, 64)) {
        sndFile.AddToLog(LogWarning, zrk::format_message("Allocating patterns failed starting from pattern {}", pat));
        break;
      }
      nameNext(sndFile.m_Patterns[pat]);
      continue;
    }
    const std::uint16_t length = file.read_int_le<std::uint16_t>();
    const std::uint16_t rows = file.read_int_le<std::uint16_t>();
    if (!file.skip(4) || !sndFile.m_Patterns.Insert(pat, rows))
      continue;
    nameNext(sndFile.m_Patterns[pat]);
    UnpackPattern(file.read_chunk(length), rows, &sndFile.m_Patterns[pat], sndFile.m_nChannels, ownFormat,
                  sndFile.m_dwLastSavedWithVersion);
  }
}

// The extension blocks follow the last structure; after compressed sample data of unknown size they
// are found by skipping the compressed blocks.
void SeekToITExtensions(zrk::IO::FileReader& file, const ITSampleScan& scan) {
  if (scan.structureEnd == 0)
    return;
  if (!file.seek(scan.structureEnd))
    file.seek(file.length());
  if (scan.lastSampleSizeUnknown)
    SkipToExtensions(file);
}

// The last writer identification, from what the whole module holds; it may add a history entry.
void IdentifyITWriterFromModule(CSoundFile& sndFile, const ITFileHeader& header, ITWriterEvidence& evidence,
                                ITWriterIdentity& identity) {
  evidence.fileHistoryEmpty = sndFile.m_FileHistory.empty();
  evidence.linearSlides = (sndFile.m_SongFlags & SongLinearSlides) != 0;
  evidence.firstSampleFileName =
      zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sndFile.m_Samples[1].m_fileName);
  identity.lastSavedWith = sndFile.m_dwLastSavedWithVersion;
  IdentifyITWriterLate(header, evidence, identity, sndFile.m_playBehaviour);
  sndFile.m_dwLastSavedWithVersion = identity.lastSavedWith;
  if (identity.historyRunTime) {
    FileHistoryEntry entry;
    entry.openTicks = *identity.historyRunTime;
    sndFile.m_FileHistory.push_back(entry);
  }
}

void SetITFormatInfo(CSoundFile& sndFile, bool ownFormat, std::uint16_t cmwt, const std::string& madeWith) {
  if (ownFormat) {
    sndFile.m_modFormat.typeLong = "Korvane ZRKM";
    sndFile.m_modFormat.type = "zrkm";
  } else {
    sndFile.m_modFormat.typeLong = zrk::ustring_bytes(zrk::format_message(
        "Impulse Tracker {}.{}", cmwt >> 8,
        zrk::format_with_spec(
            cmwt & 0xFFu,
            zrk::format_spec{zrk::format_spec::hexadecimal | zrk::format_spec::fill_zero, 2, -1, 0, {}})));
    sndFile.m_modFormat.type = "it";
  }
  sndFile.m_modFormat.tracker = madeWith;
  sndFile.m_modFormat.charset = static_cast<std::uint32_t>(
      sndFile.m_dwLastSavedWithVersion != 0 ? CharEncoding::Windows1252 : CharEncoding::CP437);
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeIT(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  ITFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!HeaderIsValid(header))
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, TableBytes(header));
}

bool CSoundFile::ImportIT(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  ITFileHeader header;
  if (!file.read_struct(header) || !HeaderIsValid(header) || !file.can_read(TableBytes(header)))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeIt);
  const std::uint16_t cwtv = header.cwtv;
  const std::uint16_t cmwt = header.cmwt;
  const std::uint32_t ownDataOffset = DetectOwnFormat(*this, file, header);
  const bool ownFormat = GetType() == ModTypeZrkm;

  ITWriterIdentity identity;
  IdentifyITWriterEarly(header, GetType(), identity);
  m_dwLastSavedWithVersion = identity.lastSavedWith;
  bool predecessorMade = identity.predecessorMade;

  ApplyITHeader(*this, header);
  if (!ReadITOrders(*this, file, header, ownFormat))
    return false;

  if (!file.can_read(4 * (std::uint64_t{header.insNum} + header.smpNum + header.patNum)))
    return false;
  ITOffsets offsets;
  offsets.instruments = ReadOffsets(file, header.insNum);
  offsets.samples = ReadOffsets(file, header.smpNum);
  offsets.patterns = ReadOffsets(file, header.patNum);
  const std::uint32_t lowestOffset = LowestStructureOffset(header, offsets);

  const bool possiblyUnmo3 = IsPossiblyUnmo3(header);
  if (possiblyUnmo3)
    DetectUnmo3Version(file, header, lowestOffset, identity);
  ReadITEditHistory(*this, file, header, lowestOffset, possiblyUnmo3, identity);
  ReadITMidiConfig(*this, file, header);

  bool extensionsPresent = false;
  zrk::IO::FileReader patternNames;
  if (file.read_magic("PNAM")) {
    patternNames = file.read_chunk(file.read_int_le<std::uint32_t>());
    extensionsPresent = true;
  }
  if (ReadITChannelNames(*this, file))
    extensionsPresent = true;

  const PluginChunkResult plugins = ReadITPluginRegion(*this, file, lowestOffset);
  const bool beRoTracker = plugins.writtenByBeRoTracker;
  if (beRoTracker)
    m_dwLastSavedWithVersion = VersionWord{};
  extensionsPresent = extensionsPresent || plugins.hasPluginChunks;

  ITWriterEvidence evidence;
  evidence.extensionsPresent = extensionsPresent;
  evidence.beRoTracker = beRoTracker;
  evidence.firstOrderListOpenEnded = Order().empty() || Order()[Order().size() - 1] != kOrderEndOfSong;
  identity.lastSavedWith = m_dwLastSavedWithVersion;
  IdentifyITWriterMiddle(header, evidence, identity);
  m_dwLastSavedWithVersion = identity.lastSavedWith;
  predecessorMade = predecessorMade || identity.predecessorMade;

  if ((header.special & ITFileHeader::SongMessagePresent) && header.msgLength != 0 && file.seek(header.msgOffset))
    m_songMessage.LoadTextFromFile(file, header.msgLength, SongLineEnding::AutoDetect);

  ReadITInstruments(*this, file, header, offsets.instruments);
  ITSampleScan scan = ReadITSamples(*this, file, header, offsets.samples, loadFlags);
  if (scan.unsignedSampleSeen && IsXMConversionHeader(header))
    identity.madeWith = "XM Conversion";

  m_nMinPeriod = 0;
  m_nMaxPeriod = 0x7FFFFFFF;

  const std::uint16_t patterns = ITPatternsToLoad(*this, header, loadFlags);
  CountITChannels(*this, file, offsets.patterns, patterns, ownFormat, scan.structureEnd);

  SeekToITExtensions(file, scan);
  evidence.instrumentExtensionsPresent = LoadSongInstrumentExtensions(*this, file);
  predecessorMade = predecessorMade || evidence.instrumentExtensionsPresent;
  if (predecessorMade && !beRoTracker) {
    m_playBehaviour.reset();
    m_MixLevels.m_type = MixLevelType::Preset0;
  }
  evidence.songPropertiesPresent = ReadSongPropertyChunks(*this, file, false);

  ReadITPatterns(*this, file, offsets.patterns, patterns, patternNames, ownFormat);

  IdentifyITWriterFromModule(*this, header, evidence, identity);
  std::string madeWith = zrk::ustring_bytes(identity.madeWith);
  if (scan.adpcmSampleSeen)
    madeWith += " (ADPCM packed)";

  if (ownFormat && cwtv > 0x889 && file.seek(ownDataOffset))
    ReadZRKMSongData(*this, file, cwtv);
  SetITFormatInfo(*this, ownFormat, cmwt, madeWith);
  return true;
}

}  // namespace Korvane
