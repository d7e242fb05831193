// The probe and reader of FastTracker 2 extended modules ("xm"), including the variant whose samples
// are Ogg Vorbis streams ("oxm") and the extension chunks that later trackers append. While reading,
// the reader feeds the writer identification, which decides at the end how the file is played.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "soundlib/model/ExtendedProperties.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/samples/OggPageMap.hpp"
#include "soundlib/loaders/PluginChunks.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/samples/VorbisChain.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"
#include "soundlib/samples/XMTools.hpp"
#include "soundlib/loaders/XMWriterId.hpp"
#include "soundlib/loaders/ZrkmSongData.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint16_t kLastOldLayoutVersion = 0x0103;  // instruments before patterns up to here
constexpr std::uint16_t kByteRowCountVersion = 0x0102;   // pattern rows stored as one byte, minus one
constexpr std::uint32_t kMaxSamplesPerInstrument = 32;
constexpr std::uint32_t kDefaultRows = 64;
constexpr std::uint32_t kMidiBlockSize = 4896;
constexpr std::uint32_t kPatternNameSize = 32;
constexpr std::uint32_t kChannelNameSize = 20;
// An Ogg-packed sample keeps its declared length up to this many frames even when its stream ends
// early (the rest stays silent); a longer one is cut to what decodes, so that a few damaged bytes
// cannot demand a huge buffer. The plain sample decoder allows the same.
constexpr std::uint32_t kShortDataTolerance = 0x40000;
// An instrument header up to the end of its sample count: size, name, type and count.
constexpr std::uint64_t kInstrumentBytesThroughSampleCount = 29;

// What the header promises to follow it: the order table and at least four bytes per pattern and
// instrument.
std::uint64_t MinimumBytesAfterHeader(const XMFileHeader& header) {
  return header.orders + 4 * (std::uint64_t{header.patterns} + header.instruments);
}

// Moves to `position`, or to the end of the file when it lies beyond.
void SeekOrEnd(zrk::IO::FileReader& file, std::uint64_t position) {
  if (!file.seek(position))
    file.seek(file.length());
}

void ConvertVolumeByte(PatternCell& cell, std::uint8_t volume) {
  if (volume >= 0x10 && volume <= 0x50) {
    cell.volcmd = VolumeEffectType::SetVolume;
    cell.vol = static_cast<std::uint8_t>(volume - 0x10);
    return;
  }
  if (volume < 0x60)
    return;
  static constexpr VolumeEffectType kCommands[10] = {
      VolumeEffectType::VolumeSlideDown, VolumeEffectType::VolumeSlideUp, VolumeEffectType::FineVolumeDown,
      VolumeEffectType::FineVolumeUp,    VolumeEffectType::VibratoSpeed,  VolumeEffectType::VibratoDepth,
      VolumeEffectType::SetPanning,      VolumeEffectType::PanSlideLeft,  VolumeEffectType::PanSlideRight,
      VolumeEffectType::SlideToNote,
  };
  cell.volcmd = kCommands[(volume >> 4) - 6];
  cell.vol = static_cast<std::uint8_t>(volume & 0x0F);
  if (cell.volcmd == VolumeEffectType::SetPanning)
    cell.vol = static_cast<std::uint8_t>(cell.vol * 4);
}

// One packed cell: a byte with bit 7 set says which of the five fields follow; otherwise it is the
// note and all four others follow.
void ReadXMCell(zrk::IO::FileReader& data, PatternCell& cell) {
  std::uint8_t fields[5] = {};
  const std::uint8_t first = data.read_int_le<std::uint8_t>();
  if (first & 0x80) {
    for (int i = 0; i < 5; i++) {
      if (first & (1 << i))
        fields[i] = data.read_int_le<std::uint8_t>();
    }
  } else {
    fields[0] = first;
    for (int i = 1; i < 5; i++)
      fields[i] = data.read_int_le<std::uint8_t>();
  }
  const auto [note, instrument, volume, command, param] = fields;

  cell = PatternCell{};
  if (note == 97)
    cell.note = NoteKeyOff;
  else if (note >= 1 && note <= 96)
    cell.note = static_cast<std::uint8_t>(note + 12);
  cell.instr = instrument == 0xFF ? 0 : instrument;
  ConvertVolumeByte(cell, volume);
  // An all-zero effect is no effect, not an arpeggio without parameter.
  if (command != 0 || param != 0)
    TranslateMODEffect(cell, command, param);
}

// The most pattern cells any XM writer can save: 256 patterns of 1024 rows on 127 channels. A
// pattern header of a few bytes can ask for 1024 rows, and the same bytes can be read again for
// every pattern, so without a limit a small damaged file could claim gigabytes of patterns.
constexpr std::uint64_t kMaxPatternCells = std::uint64_t{256} * MaxPatternRows * MaxPatternChannels;

void ReadXMPatterns(CSoundFile& sndFile, zrk::IO::FileReader& file, const XMFileHeader& header) {
  sndFile.m_Patterns.SetCount(header.patterns);
  std::uint64_t cells = 0;
  for (std::uint16_t pattern = 0; pattern < header.patterns; pattern++) {
    const std::uint64_t start = file.position();
    const std::uint32_t headerLength = file.read_int_le<std::uint32_t>();
    file.skip(1);  // packing type, always 0
    std::uint32_t rows;
    if (header.version == kByteRowCountVersion) {
      rows = file.read_int_le<std::uint8_t>() + 1u;
    } else {
      rows = file.read_int_le<std::uint16_t>();
      if (rows == 0)
        rows = kDefaultRows;
    }
    rows = std::min(rows, MaxPatternRows);
    const std::uint16_t packedSize = file.read_int_le<std::uint16_t>();
    SeekOrEnd(file, start + headerLength);
    zrk::IO::FileReader data = file.read_chunk(packedSize);

    // Beyond the limit the patterns are still stepped over, as sample data may follow them.
    const bool withinLimit = cells <= kMaxPatternCells;
    cells += std::uint64_t{rows} * sndFile.GetNumChannels();
    if (cells > kMaxPatternCells) {
      if (withinLimit) {
        sndFile.AddToLog(LogWarning, zrk::string_to_ustring("Patterns " + std::to_string(pattern) +
                                                            " and above were not loaded: the file asks for more "
                                                            "pattern data than an XM file can hold."));
      }
      continue;
    }
    if (!sndFile.m_Patterns.Insert(pattern, rows) || packedSize == 0)
      continue;
    Pattern& target = sndFile.m_Patterns[pattern];
    for (std::uint32_t row = 0; row < rows; row++) {
      for (std::uint16_t channel = 0; channel < sndFile.GetNumChannels(); channel++)
        ReadXMCell(data, target.GetCell(row, channel));
    }
  }
}

// Every instrument except `exclude` stops playing `slot`.
void ClearSampleMapReferences(CSoundFile& sndFile, std::uint16_t slot, std::uint16_t exclude) {
  for (std::uint16_t instrument = 1; instrument < MaxInstrumentSlots; instrument++) {
    if (instrument == exclude || !sndFile.m_Instruments[instrument])
      continue;
    for (std::uint16_t& entry : sndFile.m_Instruments[instrument]->m_sampleMap) {
      if (entry == slot)
        entry = 0;
    }
  }
}

// A sample slot for the next sample of `instrument`, which holds `taken` so far; 0 when none is
// left. `exhausted` is set when no later sample of the instrument can get one either.
std::uint16_t AssignSampleSlot(CSoundFile& sndFile, std::uint16_t instrument, const std::vector<std::uint16_t>& taken,
                               bool& exhausted) {
  const auto isTaken = [&](std::uint16_t slot) { return std::find(taken.begin(), taken.end(), slot) != taken.end(); };
  std::uint16_t slot = 0;
  if (sndFile.GetNumSamples() < MaxSamples) {
    slot = static_cast<std::uint16_t>(sndFile.GetNumSamples() + 1);
  } else {
    // Every slot is in use: reuse an empty one, else drop the samples no pattern can reach.
    for (std::uint16_t candidate = 1; candidate <= sndFile.GetNumSamples() && slot == 0; candidate++) {
      const SampleRecord& sample = sndFile.m_Samples[candidate];
      if ((sample.m_data == nullptr || sample.m_length == 0) && !isTaken(candidate))
        slot = candidate;
    }
    if (slot != 0) {
      // The instrument being read still maps its own sample numbers, not slots: it is left alone.
      ClearSampleMapReferences(sndFile, slot, instrument);
    } else {
      std::vector<bool> keep;
      if (sndFile.DetectUnusedSamples(keep) == 0) {
        exhausted = true;
        return 0;
      }
      // The slots this instrument has already taken are not reachable from any pattern yet, but
      // they are not free.
      for (const std::uint16_t own : taken) {
        if (own != 0 && own < keep.size())
          keep[own] = true;
      }
      sndFile.RemoveSamples(keep);
      for (std::uint16_t removed = 1; removed < keep.size(); removed++) {
        if (keep[removed])
          continue;
        ClearSampleMapReferences(sndFile, removed, instrument);
        if (slot == 0)
          slot = removed;
      }
      if (slot == 0)
        return 0;
    }
  }
  if (slot > sndFile.GetNumSamples())
    sndFile.m_nSamples = slot;
  return slot;
}

// Whether a sample's data is a length and an Ogg stream, which is never played as sample data (its
// bytes would be noise at full scale): one whose data after the length begins with a capture pattern,
// whatever follows it, or with the first page of a Vorbis stream whose capture pattern is damaged; or
// data that the file ends inside of before a page shows, where the first bytes of the capture pattern
// follow the length, or where only the length is there and earlier samples of the file were
// Ogg-packed. Data that begins with other bytes before its first page is sample data, as the format
// reads it.
bool IsOggPackedSample(zrk::IO::FileReader chunk, OggPageMap& pages, OggDataEnd end, bool oggPackedBefore) {
  std::array<std::uint8_t, 8> bytes{};
  const std::size_t size = chunk.peek_raw(bytes).size();
  if (size == 8) {
    return std::equal(OggCapturePattern.begin(), OggCapturePattern.end(), bytes.begin() + 4) ||
           BeginsWithFailedVorbisFirstPage(pages, end);
  }
  if (end != OggDataEnd::FileEnd || size == 0)
    return false;
  if (size <= 4)
    return oggPackedBefore;
  return std::equal(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(size), OggCapturePattern.begin());
}

// Decodes an Ogg-packed sample into sample slot `slot`, every link of a chained stream as the
// sample-file import decodes it; false when the stream could not be opened and does not show why (a
// cut or damaged one says so).
bool DecodeOggPackedSample(CSoundFile& sndFile, std::uint16_t slot, zrk::IO::FileReader chunk, OggPageMap& pages,
                           OggDataEnd end, const SampleDataFormat& format) {
  SampleRecord& sample = sndFile.m_Samples[slot];
  chunk.seek(0);
  const std::uint32_t byteLength = chunk.read_int_le<std::uint32_t>();  // 0 when cut inside it
  const bool is16Bit = format.bitDepth > 15;
  const int channels = format.IsStereo() ? 2 : 1;
  const std::uint32_t frames =
      std::min(byteLength / (is16Bit ? 2u : 1u) / static_cast<std::uint32_t>(channels), MaxSampleFrames);
  if (!chunk.can_read(4)) {
    // The file ends before the page's capture pattern is whole (taken as Ogg only when cut).
    sample.m_length = 0;
    sndFile.AddToLog(
        LogWarning,
        frames == 0 ? zrk::format_message("Sample {} not loaded: the file ends at the start of its Ogg stream", slot)
                    : zrk::format_message("Sample {} not loaded: the file holds none of the {} frames it describes",
                                          slot, frames));
    return true;
  }
  sample.m_flags = static_cast<std::uint16_t>((sample.m_flags & ~(SampleFlag16Bit | SampleFlagStereo)) |
                                              (is16Bit ? SampleFlag16Bit : 0) | (channels == 2 ? SampleFlagStereo : 0));

  VorbisChain chain;
  if (bool handled; !OpenModuleVorbisSample(sndFile, slot, pages, end, frames, channels, chain, handled))
    return handled;
  // Sized once: the declared length, cut to what the packets decode to when that is less.
  const std::uint64_t decodable = chain.Frames();
  sample.m_length = frames <= kShortDataTolerance ? frames : static_cast<std::uint32_t>(decodable);
  if (sample.m_length == 0) {
    ReportVorbisSampleLoss(sndFile, slot, pages, end, chain.Damage(), 0, frames, false);
    return true;
  }
  if (sample.CreateData() == 0) {
    sample.m_length = 0;
    return true;
  }
  const std::uint64_t decoded = is16Bit ? chain.Decode(static_cast<std::int16_t*>(sample.m_data))
                                        : chain.Decode(static_cast<std::int8_t*>(sample.m_data));
  if (frames > kShortDataTolerance)
    sample.m_length = static_cast<std::uint32_t>(decoded);
  if (sample.m_length == 0)
    sample.ReleaseData();
  ReportVorbisSampleLoss(sndFile, slot, pages, end, chain.Damage(), decoded, frames, sample.m_length > decoded);
  ReportVorbisLinksLeftOut(sndFile, slot, chain);
  return true;
}

// What the reader remembers of one stored sample until its data is read.
struct StoredSample {
  std::uint16_t slot = 0;  // 0: the sample got no slot, its data is only skipped
  SampleDataFormat format;
  std::uint32_t byteLength = 0;

  std::uint64_t StoredBytes() const {
    if (format.encoding == SampleEncoding::Adpcm4Bit)
      return (std::uint64_t{byteLength} + 1) / 2 + 16;
    return byteLength;
  }
};

void ReadMidiChunk(CSoundFile& sndFile, zrk::IO::FileReader& file) {
  const std::uint32_t length = file.read_int_le<std::uint32_t>();
  std::array<std::byte, kMidiBlockSize> block{};
  file.get_chunk(std::min(length, kMidiBlockSize)).read_raw(block);
  file.skip(length);
  sndFile.m_MidiCfg.LoadBlock(block);
  sndFile.m_MidiCfg.CleanAll();
}

void ReadPatternNames(CSoundFile& sndFile, zrk::IO::FileReader& file, std::uint16_t patternCount) {
  zrk::IO::FileReader names = file.read_chunk(file.read_int_le<std::uint32_t>());
  const std::uint64_t count = std::min<std::uint64_t>(patternCount, names.length() / kPatternNameSize);
  for (std::uint16_t pattern = 0; pattern < count; pattern++) {
    std::array<char, kPatternNameSize> name{};
    names.read_raw(name);
    if (pattern < sndFile.m_Patterns.Size())
      sndFile.m_Patterns[pattern].SetNameFromBuffer(name.data(), kPatternNameSize - 1);
  }
}

void ReadChannelNames(CSoundFile& sndFile, zrk::IO::FileReader& file) {
  zrk::IO::FileReader names = file.read_chunk(file.read_int_le<std::uint32_t>());
  const std::uint64_t count = std::min<std::uint64_t>(sndFile.GetNumChannels(), names.length() / kChannelNameSize);
  for (std::uint16_t channel = 0; channel < count; channel++) {
    std::array<char, kChannelNameSize> name{};
    names.read_raw(name);
    char(&target)[kChannelNameSize] = sndFile.m_ChannelSettings[channel].m_name;
    std::memset(target, 0, sizeof(target));
    const auto end = std::find(name.begin(), name.begin() + (kChannelNameSize - 1), '\0');
    std::copy(name.begin(), end, target);
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeXM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  XMFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, MinimumBytesAfterHeader(header));
}

bool CSoundFile::ImportXM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  XMFileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(MinimumBytesAfterHeader(header)))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeXm);
  InitAllChannels();
  XMWriterIdentification writer;
  writer.ReadHeader(header, m_playBehaviour);

  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.songName, sizeof(header.songName));
  m_nMinPeriod = 1;
  m_nMaxPeriod = 0x7CFF;
  Order().SetRestartPosition(header.restartPosition);
  m_nChannels = header.channels;
  m_nInstruments = std::min<std::uint16_t>(header.instruments, MaxInstruments);
  if (header.speed != 0)
    m_nDefaultSpeed = header.speed;
  if (header.tempo != 0) {
    const FormatLimits& limits = FormatSpecsXm;
    m_nDefaultTempo = std::clamp<std::uint32_t>(header.tempo, limits.tempoMinBpm, limits.tempoMaxBpm) * 10000;
  }
  if (header.flags & XMFileHeader::LinearSlides)
    m_SongFlags |= SongLinearSlides;
  if (header.flags & XMFileHeader::ExtendedFilterRange)
    m_SongFlags |= SongExtendedFilterRange;

  if (file.can_read(header.orders)) {
    std::vector<std::uint8_t> orderBytes(header.orders);
    file.read_raw(orderBytes);
    OrderSequence& order = Order();
    order.Resize(0);
    for (const std::uint8_t pattern : orderBytes)
      order.Append(pattern);
  }
  if (header.orders == 0 && !writer.AllowsEmptyOrderList())
    Order().Append(0);

  SeekOrEnd(file, 60 + std::uint64_t{header.size});
  const bool newLayout = header.version > kLastOldLayoutVersion;
  if (newLayout)
    ReadXMPatterns(*this, file, header);

  std::vector<StoredSample> laterSamples;  // the old layout stores all sample data after the patterns
  bool unopenedStream = false;
  bool oggPackedBefore = false;  // an earlier sample of the file was Ogg-packed
  // Some writers leave out, or cut short before its sample count, the trailing instruments that no
  // pattern plays: a file that lacks them is whole. What an instrument names once its sample count is
  // there is wanted, so a file cut inside it warns. The old layout stores its patterns after the
  // instruments.
  std::bitset<256> played;
  if (newLayout && (loadFlags & LoadPatterns))
    played = m_Patterns.InstrumentsNamed();
  else
    played.set();
  for (std::uint16_t instrument = 1; instrument <= m_nInstruments; instrument++) {
    std::optional<zrk::IO::OptionalData> unplayed;
    if (!played[instrument] && !file.can_read(kInstrumentBytesThroughSampleCount))
      unplayed.emplace(file);
    const std::uint64_t start = file.position();
    std::uint32_t headerSize = file.read_int_le<std::uint32_t>();
    if (headerSize == 0)
      headerSize = XMInstrumentDiskHeader::kSize;
    file.seek(start);
    const std::uint32_t imageSize = std::min(headerSize, XMInstrumentDiskHeader::kSize);
    // Zeros that stand in for a header the file lacks are no sign of the writer: read as one, they
    // would take a FastTracker 2 file cut between its instruments for another tracker's.
    const bool headerInFile = file.can_read(imageSize);
    XMInstrumentDiskHeader image;
    std::memset(static_cast<void*>(&image), 0, sizeof(image));
    file.get_chunk(imageSize).read_raw(std::span(reinterpret_cast<std::byte*>(&image), sizeof(image)));
    SeekOrEnd(file, start + headerSize);

    if (headerInFile)
      writer.ReadInstrumentHeader(image, headerSize);
    InstrumentRecord* record = TakeInstrumentSlot(instrument, 0);
    if (record == nullptr)
      continue;
    image.ToInstrument(*record);
    if (headerInFile)
      writer.NoteInstrumentType(image.type);
    const std::uint32_t sampleCount = image.numSamples;
    if (sampleCount == 0)
      continue;
    writer.ReadInstrumentMidi(image);

    std::vector<std::uint16_t> slots;
    bool exhausted = false;
    for (std::uint32_t i = 0; i < std::min(sampleCount, kMaxSamplesPerInstrument) && !exhausted; i++)
      slots.push_back(AssignSampleSlot(*this, instrument, slots, exhausted));
    // Map entries of samples that got no slot play nothing rather than whatever sample happens to
    // sit in the slot numbered like the instrument's own sample number.
    for (std::size_t key = 12; key < 108; key++) {
      std::uint16_t& entry = record->m_sampleMap[key];
      entry = entry < slots.size() ? slots[entry] : 0;
    }

    std::vector<StoredSample> samples(sampleCount);
    for (std::uint32_t i = 0; i < sampleCount; i++) {
      XMSampleDiskHeader sampleHeader;
      file.read_struct(sampleHeader);  // a header cut short is read as an empty sample
      StoredSample& stored = samples[i];
      stored.slot = i < slots.size() ? slots[i] : 0;
      stored.format = sampleHeader.GetDataFormat();
      stored.byteLength = sampleHeader.length;
      writer.ReadSampleHeader(sampleHeader, stored.slot != 0);
      if (stored.slot == 0)
        continue;
      SampleRecord& sample = m_Samples[stored.slot];
      sampleHeader.ToSample(sample);
      image.body.ApplyAutoVibrato(sample);
      const std::string name =
          zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, sampleHeader.name, sizeof(sampleHeader.name));
      m_szNames[stored.slot].fill('\0');
      std::copy_n(name.begin(), std::min<std::size_t>(name.size(), MaxNameLength - 1), m_szNames[stored.slot].begin());
    }

    if (!newLayout) {
      laterSamples.insert(laterSamples.end(), samples.begin(), samples.end());
      continue;
    }
    for (const StoredSample& stored : samples) {
      zrk::IO::FileReader chunk = file.read_chunk(stored.StoredBytes());
      if (stored.slot == 0 || !(loadFlags & LoadSamples))
        continue;
      SampleRecord& sample = m_Samples[stored.slot];
      const OggDataEnd end = chunk.length() < stored.StoredBytes() ? OggDataEnd::FileEnd : OggDataEnd::ChunkEnd;
      // The pages after the stream's length, walked once for every look at them.
      OggPageMap pages(chunk.get_chunk_at(4, chunk.length() - std::min<zrk::IO::pos_type>(chunk.length(), 4)));
      if (IsOggPackedSample(chunk, pages, end, oggPackedBefore)) {
        oggPackedBefore = true;
        writer.NoteOggPackedSample();
        if (!DecodeOggPackedSample(*this, stored.slot, chunk, pages, end, stored.format))
          unopenedStream = true;
      } else {
        stored.format.DecodeInto(sample, chunk);
      }
    }
  }
  writer.FinishInstruments();

  if (!newLayout) {
    if (loadFlags & (LoadPatterns | LoadSamples))
      ReadXMPatterns(*this, file, header);
    if (loadFlags & LoadSamples) {
      for (const StoredSample& stored : laterSamples) {
        if (stored.slot != 0)
          stored.format.DecodeInto(m_Samples[stored.slot], file);
        else
          file.skip(stored.StoredBytes());
      }
    }
  }
  if (unopenedStream)
    AddToLog(LogWarning, "Some compressed samples could not be loaded because they use an unsupported codec.");

  if (file.read_magic("text")) {
    const std::uint32_t length = file.read_int_le<std::uint32_t>();
    m_songMessage.LoadTextFromFile(file, length, SongLineEnding::AutoDetect);
    writer.NoteExtensionChunk(false);
  }
  if (file.read_magic("MIDI")) {
    ReadMidiChunk(*this, file);
    writer.NoteExtensionChunk(true);
  }
  if (file.read_magic("PNAM")) {
    ReadPatternNames(*this, file, header.patterns);
    writer.NoteExtensionChunk(false);
  }
  if (file.read_magic("CNAM")) {
    ReadChannelNames(*this, file);
    writer.NoteExtensionChunk(false);
  }
  if (file.can_read(8)) {
    const std::uint64_t before = file.position();
    const PluginChunkResult plugins = ReadPluginChunks(file, m_MixPlugins);
    if (plugins.channelPlugins) {
      for (std::uint16_t channel = 0; channel < MaxPatternChannels; channel++)
        m_ChannelSettings[channel].m_mixPlugin = (*plugins.channelPlugins)[channel];
    }
    if (plugins.writtenByBeRoTracker)
      m_dwLastSavedWithVersion = VersionWord{};
    if (file.position() != before)
      writer.NoteExtensionChunk(false);
  }

  writer.DecideWriter(m_playBehaviour, m_MidiCfg);
  m_dwCreatedWithVersion = writer.CreatedWith();
  m_MixLevels.m_type = static_cast<MixLevelType>(writer.MixLevelType());
  bool extensionsFound = false;
  if (m_nInstruments > 0)
    extensionsFound = LoadSongInstrumentExtensions(*this, file);
  if (ReadSongPropertyChunks(*this, file, false))
    extensionsFound = true;
  writer.ApplyExtensions(extensionsFound, m_dwCreatedWithVersion);
  writer.RepairOrderList(Order(), m_Patterns);

  const XMFormatDescription description = writer.Describe();
  m_modFormat.typeLong = zrk::ustring_bytes(description.typeLong);
  m_modFormat.type = zrk::ustring_bytes(description.type);
  m_modFormat.tracker = zrk::ustring_bytes(description.tracker);
  m_modFormat.originalTypeLong = zrk::ustring_bytes(description.originalTypeLong);
  m_modFormat.originalType = zrk::ustring_bytes(description.originalType);
  m_modFormat.charset = static_cast<std::uint32_t>(description.charset);
  return true;
}

}  // namespace Korvane
