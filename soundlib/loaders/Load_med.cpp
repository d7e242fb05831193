// The probe and reader of MED and OctaMED modules (MMD0 to MMD3): a graph of big-endian structures
// joined by file offsets, with possibly several songs chained behind the first. Every song becomes
// its own order list over one shared pattern list; instruments express MED's multi-octave samples
// and octave limits through their note and sample maps. Blocks and commands are in MEDBlocks.cpp.
// Called through the format loader table.
#include <algorithm>
#include <array>
#include <map>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/HeaderProbe.hpp"
#include "soundlib/loaders/MEDBlocks.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// The struct sizes the static_asserts below check, and the most songs read from one chain.
constexpr std::uint32_t kHeaderSize = 52;
constexpr std::uint32_t kSongSize = 788;
constexpr std::uint32_t kExpansionSize = 80;
constexpr std::uint32_t kMaxSongs = 50;

// All offsets count from the file start. IsValid bounds them so that offset plus struct size stays
// within 32 bits: 0xFFFFFCEB + 788 and 0xFFFFFFAF + 80 both reach 0xFFFFFFFF exactly.
struct MMDHeader {
  char id[4];  // "MMD0".."MMD3"
  uint32be moduleLength;
  uint32be songOffset;
  std::uint8_t unused1[4];
  uint32be blockArrayOffset;
  std::uint8_t flags[4];
  uint32be sampleArrayOffset;
  std::uint8_t reserved[4];
  uint32be expansionOffset;
  std::uint8_t playerState[15];
  std::uint8_t extraSongs;

  char Version() const { return id[3]; }
  bool IsValid() const {
    return id[0] == 'M' && id[1] == 'M' && id[2] == 'D' && id[3] >= '0' && id[3] <= '3' && songOffset >= 52 &&
           songOffset <= 0xFFFFFCEBu && blockArrayOffset >= 52 && (sampleArrayOffset == 0 || sampleArrayOffset >= 52) &&
           expansionOffset <= 0xFFFFFFAFu;
  }
  // The file must reach the furthest of: the song struct's end, the block array, the sample array
  // and the expansion's end. With songOffset 52 and blockArrayOffset 2000 (the others lower), this
  // gives 1948.
  std::uint64_t BytesAfterHeader() const {
    const std::uint64_t end = std::max({std::uint64_t{songOffset} + kSongSize, std::uint64_t{blockArrayOffset},
                                        std::uint64_t{sampleArrayOffset == 0 ? kHeaderSize : sampleArrayOffset.get()},
                                        std::uint64_t{expansionOffset} + kExpansionSize});
    return end - kHeaderSize;
  }
};
static_assert(sizeof(MMDHeader) == kHeaderSize);

// Loop start and length are in 16-bit words; ReadInstruments doubles them to bytes.
struct MMDSampleEntry {
  uint16be loopStartWords;
  uint16be loopLengthWords;
  std::uint8_t midiChannel;
  std::uint8_t midiPreset;
  std::uint8_t volume;
  std::int8_t transpose;
};
static_assert(sizeof(MMDSampleEntry) == 8);

// The song structure; the part after the sample entries depends on the version.
struct MMDSong {
  enum Flags : std::uint8_t { HexVolumes = 0x10, SlidesNotOnFirstTick = 0x20, EightChannels = 0x40 };
  enum Flags2 : std::uint8_t { RowsPerBeatMask = 0x1F, BpmMode = 0x20, MixingMode = 0x80 };

  MMDSampleEntry samples[63];
  uint16be blockCount;
  uint16be songLength;
  // MMD0 and MMD1 use the fixed play sequence, and later versions the mmd2 fields; ReadSong picks
  // by version.
  union {
    std::uint8_t playSequence[256];  // MMD0/MMD1
    struct {
      uint32be playSeqTable;
      uint32be sectionTable;
      uint32be trackVolumes;
      uint16be trackCount;
      uint16be playSeqCount;
      uint32be trackPans;
      uint32be flags3;
      uint16be volumeAdjust;
      std::uint8_t unused[226];
    } mmd2;
  };
  uint16be defaultTempo;
  std::int8_t playTranspose;
  std::uint8_t flags;
  std::uint8_t flags2;
  std::uint8_t secondaryTempo;
  std::uint8_t trackVolumes[16];
  std::uint8_t masterVolume;
  std::uint8_t sampleCount;

  bool IsValid() const { return sampleCount <= 63 && blockCount < 0x8000; }
};
static_assert(sizeof(MMDSong) == kSongSize);

struct MMDExpansion {
  uint32be nextSong;
  uint32be instrumentExtensions;
  uint16be extensionCount;
  uint16be extensionSize;
  uint32be annotation;
  uint32be annotationLength;
  uint32be instrumentInfo;
  uint16be infoCount;
  uint16be infoSize;
  std::uint8_t unused1[16];
  uint32be songName;
  uint32be songNameLength;
  std::uint8_t unused2[4];
  uint32be infoChain;
  std::uint8_t unused3[8];
  uint32be trackInfo;
  std::uint8_t unused4[8];
};
static_assert(sizeof(MMDExpansion) == kExpansionSize);

// One song of the chain: its header, song structure and expansion (zero when absent).
struct MMDSongChain {
  MMDHeader header{};
  MMDSong song{};
  MMDExpansion expansion{};
};

// The header must be valid; the song and expansion are zeroed first, so an unreadable one stays
// zero while the call still succeeds.
bool ReadSongAt(zrk::IO::FileReader& file, std::uint32_t headerOffset, MMDSongChain& chain) {
  if (!file.seek(headerOffset) || !file.read_struct(chain.header) || !chain.header.IsValid())
    return false;
  chain.song = MMDSong{};
  if (file.seek(chain.header.songOffset))
    file.read_struct(chain.song);
  chain.expansion = MMDExpansion{};
  if (chain.header.expansionOffset != 0 && file.seek(chain.header.expansionOffset))
    file.read_struct(chain.expansion);
  return true;
}

// Multi-octave instruments: per map group (notes 48 + 12g ..), the sample slot offset and transpose.
struct OctaveLayout {
  std::array<std::uint8_t, 8> sampleOffset;
  std::array<std::int8_t, 8> transpose;
};
// Indexed by octave count; rows 0 and 1 are empty because only counts above 1 use the table. With
// 3 octaves, keys 48..59 play slot + 2 untransposed, and keys 72..83 play slot + 1 at -12.
constexpr std::array<OctaveLayout, 8> kOctaveLayouts = {{
    {},
    {},
    {{1, 1, 0, 0, 0, 0, 0, 0}, {0, 0, -12, -12, -24, -36, -48, -60}},
    {{2, 2, 1, 1, 0, 0, 0, 0}, {0, 0, -12, -12, -24, -36, -48, -60}},
    {{3, 3, 2, 2, 1, 0, 0, 0}, {0, 0, -12, -12, -24, -36, -48, -60}},
    {{4, 3, 2, 1, 1, 0, 0, 0}, {12, 0, -12, -24, -24, -36, -48, -60}},
    {{5, 4, 3, 2, 1, 0, 0, 0}, {12, 0, -12, -24, -36, -48, -48, -60}},
    {{6, 5, 4, 3, 2, 1, 0, 0}, {12, 0, -12, -24, -36, -48, -60, -72}},
}};

// Octave count of an instrument kind (type bits 0-3).
std::uint32_t OctavesOfKind(std::uint32_t kind) {
  // Kind 0 and any kind past 6 give one octave.
  static constexpr std::array<std::uint8_t, 7> kOctaves = {1, 5, 3, 2, 4, 6, 7};
  return kind < kOctaves.size() ? kOctaves[kind] : 1;
}

std::uint8_t ShiftedNote(std::uint8_t note, int delta) {
  return static_cast<std::uint8_t>(std::clamp(note + delta, int{NoteMin}, int{NoteMax}));
}

// An offset of 0 or a failed seek gives an empty string; text near the file's end may come back
// shorter than length.
std::string ReadText(zrk::IO::FileReader& file, std::uint32_t offset, std::uint32_t length) {
  if (offset == 0 || !file.seek(offset))
    return {};
  const zrk::IO::FileReader::byte_view text = file.view_bytes(length);
  return zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, reinterpret_cast<const char*>(text.data()),
                                text.size());
}

const char* TrackerName(char version, std::uint16_t channels) {
  switch (version) {
  case '0': return channels > 4 ? "OctaMED v2.10 (MMD0)" : "MED v2 (MMD0)";
  case '1': return "OctaMED v4 (MMD1)";
  case '2': return "OctaMED v5 (MMD2)";
  default: return "OctaMED Soundstudio (MMD3)";
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeMED(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeHeaderRecord<MMDHeader>(file, fileSize);
}

namespace {

// The reader's state across the steps of one file.
struct MEDLoadState {
  char version = '0';
  bool octaveWrap = true;  // the first song's rule, for the instruments
  bool synthInstruments = false;
  bool needsInstruments = false;  // some feature only instruments can express
  std::uint16_t patternBase = 0;  // first pattern of the song being read
};

// Holds one file's shared state. CountChannels must run before ReadInstruments, and
// ReadInstruments before the ReadSong calls: channel counts gate each song, and the instruments'
// octave slots come first.
struct MEDReader {
  CSoundFile& sf;
  zrk::IO::FileReader& file;
  LoadFlags loadFlags;
  MEDLoadState state;

  bool CountChannels(const MMDSongChain& first, std::uint32_t& songCount);
  bool ReadInstruments(const MMDSongChain& first);
  void ApplyInstrumentExtensions(const MMDExpansion& expansion, std::uint16_t instruments);
  bool ReadSong(const MMDSongChain& chain, std::uint32_t songCount);
  void ReadSections(const MMDSongChain& chain, std::vector<std::pair<std::uint16_t, std::uint16_t>>& jumps);
  void ReadTexts(const MMDSongChain& chain, std::uint32_t songCount);
  void PlayContinuations(const MEDBlocksResult& blocks, std::vector<std::pair<std::uint16_t, std::uint16_t>>& jumps,
                         std::uint32_t& blockCount);
  void PlaceJumps(std::vector<std::pair<std::uint16_t, std::uint16_t>>& jumps, std::uint32_t& blockCount);
};

bool MEDReader::CountChannels(const MMDSongChain& first, std::uint32_t& songCount) {
  std::uint32_t channels = 4;
  MMDSongChain song = first;
  std::uint32_t headerOffset = 0;
  for (std::uint32_t s = 0; s < songCount; s++) {
    if (s > 0) {
      const std::uint32_t next = song.expansion.nextSong;
      // The chain must move forward: a next offset at or before the current one ends it, so a loop
      // in the chain cannot repeat. songCount shrinks to the songs reached.
      if (next <= headerOffset || !ReadSongAt(file, next, song)) {
        songCount = s;
        break;
      }
      headerOffset = next;
      // An invalid song structure anywhere in the chain fails the file.
      if (!song.song.IsValid())
        return false;
    }
    for (std::uint32_t block = 0; block < song.song.blockCount; block++) {
      if (!file.seek(song.header.blockArrayOffset + block * 4ull))
        break;
      const std::uint32_t blockOffset = file.read_int_be<std::uint32_t>();
      if (blockOffset == 0 || !file.seek(blockOffset))
        continue;
      // MMD0 blocks store the track count in 8 bits, later versions in 16.
      const std::uint32_t tracks =
          song.header.Version() == '0' ? file.read_int_be<std::uint8_t>() : file.read_int_be<std::uint16_t>();
      channels = std::max(channels, tracks);
    }
  }
  if (channels > MaxPatternChannels)
    return false;
  sf.m_nChannels = static_cast<std::uint16_t>(channels);
  return true;
}

// One instrument per song sample entry. A multi-octave instrument takes several sample slots, so
// slot runs ahead of the instrument number after the first one.
bool MEDReader::ReadInstruments(const MMDSongChain& first) {
  const std::uint16_t instruments = first.song.sampleCount;
  std::vector<std::uint32_t> samplePointers(instruments, 0);
  if (first.header.sampleArrayOffset != 0) {
    // The song counts these pointers: a file that ends among them was cut.
    if (file.seek(first.header.sampleArrayOffset) && file.can_read_declared(instruments * 4ull)) {
      for (std::uint32_t& pointer : samplePointers)
        pointer = file.read_int_be<std::uint32_t>();
    }
  } else if (instruments != 0) {
    // Samples counted without a pointer array fail the file.
    return false;
  }
  // Starts at one sample per instrument; each multi-octave instrument adds octaves - 1.
  sf.m_nSamples = instruments;
  sf.m_nInstruments = instruments;

  std::uint16_t slot = 1;
  for (std::uint16_t ins = 1; ins <= instruments; ins++) {
    InstrumentRecord* instrument = sf.TakeInstrumentSlot(ins, slot);
    if (instrument == nullptr)
      return false;
    std::uint32_t dataLength = 0;
    std::int16_t type = 0;
    zrk::IO::FileReader data;
    if (samplePointers[ins - 1] != 0 && file.seek(samplePointers[ins - 1])) {
      // Each sample starts with a 32-bit length and a 16-bit type; negative types are synthesised
      // instruments, which get no data.
      dataLength = file.read_int_be<std::uint32_t>();
      type = file.read_int_be<std::int16_t>();
      const bool stereo = type >= 0 && (type & 0x20);
      // Stereo data holds two channels of the stated length.
      data = file.read_chunk(std::uint64_t{dataLength} * (stereo ? 2 : 1));
    }

    std::uint32_t octaves = 1;
    const std::uint32_t kind = type >= 0 ? (type & 0x0F) : 0;
    if (type < 0) {
      state.synthInstruments = true;
      // A synthesised instrument maps no key to a sample.
      std::fill(std::begin(instrument->m_sampleMap), std::end(instrument->m_sampleMap), 0);
    } else if (kind == 7) {
      instrument->ShiftNoteMap(-24);
      state.needsInstruments = true;
    } else if (kind >= 1 && kind <= 6) {
      octaves = OctavesOfKind(kind);
      state.needsInstruments = true;
    }
    if (octaves > 1) {
      sf.m_nSamples = static_cast<std::uint16_t>(sf.m_nSamples + octaves - 1);
      const OctaveLayout& layout = kOctaveLayouts[octaves];
      for (std::uint32_t group = 0; group < 8; group++) {
        // Key 48 + 12g starts group g, and the bound stops groups that would pass the last key.
        for (std::uint32_t key = 48 + group * 12; key < 60 + group * 12 && key < kInstrumentKeys; key++) {
          instrument->m_sampleMap[key] = static_cast<std::uint16_t>(slot + layout.sampleOffset[group]);
          instrument->m_noteMap[key] = ShiftedNote(instrument->m_noteMap[key], layout.transpose[group]);
        }
      }
    } else if (type >= 0 && kind != 7 && state.octaveWrap) {
      // MED's Amiga player wraps notes above B-6 back into the three octaves it can play.
      for (std::uint32_t key = 84; key < 120; key++)
        instrument->m_noteMap[key] = ShiftedNote(instrument->m_noteMap[key], -12 * static_cast<int>((key - 72) / 12));
    }

    const MMDSampleEntry& entry = first.song.samples[ins - 1];
    if (entry.midiChannel >= 1 && entry.midiChannel <= 16) {
      instrument->m_midiChannel = entry.midiChannel;
      state.needsInstruments = true;
    }
    if (entry.midiPreset >= 1 && entry.midiPreset <= 128)
      instrument->m_midiProgram = entry.midiPreset;

    for (std::uint32_t k = 0; k < octaves; k++) {
      SampleRecord& sample = sf.m_Samples[slot + k];
      sample.ResetForType(ModTypeMed);
      // Volume 0..64 scales by 4, so 64 gives 256.
      sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint32_t>(entry.volume, 64) * 4);
      sample.m_transpose = entry.transpose;
    }

    if (type >= 0 && (loadFlags & LoadSamples)) {
      SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::BigEndian, SampleEncoding::SignedPcm);
      std::uint32_t length = dataLength;
      if (type & 0x10) {
        format.bitDepth = 16;
        length /= 2;
      }
      // A stereo sample's length counts one channel; the right channel follows the left.
      if (type & 0x20)
        format.layout = SampleChannelLayout::StereoSplit;
      if (type & 0x40)
        format.encoding = SampleEncoding::DeltaPcm;
      if (octaves > 1)
        length /= (1u << octaves) - 1;
      for (std::uint32_t k = 0; k < octaves; k++) {
        SampleRecord& sample = sf.m_Samples[slot + k];
        sample.m_length = length;
        format.DecodeInto(sample, data);
        if (entry.loopLengthWords > 1) {
          sample.m_flags |= SampleFlagLoop;
          // Word loop points double to bytes and then double again per octave, matching each
          // copy's length.
          sample.m_loopStart = (entry.loopStartWords * 2u) << k;
          sample.m_loopEnd = ((entry.loopStartWords + entry.loopLengthWords) * 2u) << k;
        }
        length *= 2;
      }
    }
    slot = static_cast<std::uint16_t>(slot + octaves);
  }

  ApplyInstrumentExtensions(first.expansion, instruments);
  return true;
}

// Reads the first song's extension and info tables. Each record is peeked up to the local array's
// size and then skipped by its declared size, so longer records still stay aligned. Fields past a
// short record keep their zero values.
void MEDReader::ApplyInstrumentExtensions(const MMDExpansion& expansion, std::uint16_t instruments) {
  const std::uint32_t extensionSize = expansion.extensionSize;
  if (expansion.instrumentExtensions != 0 && file.seek(expansion.instrumentExtensions)) {
    const std::uint32_t count = std::min<std::uint32_t>(expansion.extensionCount, instruments);
    for (std::uint16_t ins = 1; ins <= count; ins++) {
      std::array<std::uint8_t, 22> entry{};
      file.peek_raw(std::span(entry).first(std::min<std::size_t>(extensionSize, entry.size())));
      file.skip(extensionSize);
      InstrumentRecord& instrument = *sf.m_Instruments[ins];
      // Sample-level fields go to the sample at key 61. Without one they land in a scratch record
      // and are discarded.
      const std::uint16_t slot = instrument.m_sampleMap[61];
      SampleRecord scratch{};
      SampleRecord& sample = (slot != 0 && slot < MaxSampleSlots) ? sf.m_Samples[slot] : scratch;
      const std::uint8_t hold = entry[0], decay = entry[1];
      if (hold != 0) {
        // MED's hold and decay: full volume for `hold` ticks, then a fade of 64 / decay ticks.
        const std::uint16_t fade = decay != 0 ? static_cast<std::uint16_t>(64 / decay) : 0;
        Envelope& envelope = instrument.m_volumeEnvelope;
        envelope.m_points = {
            {0, 64}, {static_cast<std::uint16_t>(hold - 1), 64}, {static_cast<std::uint16_t>(hold + fade), 0}};
        // A hold of 1 would put two points on tick 0, so the first is removed.
        if (hold == 1)
          envelope.m_points.erase(envelope.m_points.begin());
        envelope.m_flags |= EnvelopeEnabled;
        instrument.m_fadeOut = decay != 0 ? decay * 512u : 0x7FFF;
        state.needsInstruments = true;
      }
      if (extensionSize > 18)
        instrument.m_globalVolume = (entry[18] + 1u) / 2;
      if (extensionSize > 20)
        instrument.m_midiBank = static_cast<std::uint16_t>(entry[20] | (entry[21] << 8));
      // Moves the low nibble into the high one of a signed byte: 3 gives 48, and 15 gives -16.
      sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>(entry[3] * 16));
      if (extensionSize > 14) {
        // Two big-endian 32-bit values replace the loop that ReadInstruments set, for this one
        // sample only.
        const std::uint32_t loopStart =
            (std::uint32_t{entry[10]} << 24) | (entry[11] << 16) | (entry[12] << 8) | entry[13];
        const std::uint32_t loopLength =
            (std::uint32_t{entry[14]} << 24) | (entry[15] << 16) | (entry[16] << 8) | entry[17];
        sample.m_loopStart = loopStart;
        sample.m_loopEnd = loopStart + loopLength;
      }
      if (extensionSize > 5) {
        const std::uint8_t flags = entry[5];
        // Bit 0 sets or clears the loop, bit 3 the ping-pong loop, and bit 2 silences the sample.
        sample.m_flags = static_cast<std::uint16_t>((flags & 0x01) ? (sample.m_flags | SampleFlagLoop)
                                                                   : (sample.m_flags & ~SampleFlagLoop));
        sample.m_flags = static_cast<std::uint16_t>((flags & 0x08) ? (sample.m_flags | SampleFlagPingPongLoop)
                                                                   : (sample.m_flags & ~SampleFlagPingPongLoop));
        if (flags & 0x04)
          sample.m_globalVolume = 0;
      }
      // Loop points from the extension can pass the sample's length, hence the clamp after them.
      sample.ClampLoopPoints();
    }
  }

  const std::uint32_t infoSize = expansion.infoSize;
  if (expansion.instrumentInfo != 0 && file.seek(expansion.instrumentInfo)) {
    const std::uint32_t count = std::min<std::uint32_t>(expansion.infoCount, instruments);
    for (std::uint16_t ins = 1; ins <= count; ins++) {
      std::array<char, 40> name{};
      file.peek_raw(std::span(name).first(std::min<std::size_t>(infoSize, name.size())));
      file.skip(infoSize);
      const std::string text = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, name.data(), name.size());
      InstrumentRecord& instrument = *sf.m_Instruments[ins];
      CopyFixedNameField(instrument.m_name, text);
      // The name goes to the instrument and to every sample it maps.
      for (const std::uint16_t smp : instrument.CollectSampleIndices()) {
        if (smp < MaxSampleSlots)
          CopyFixedNameField(sf.m_szNames[smp].data(), sf.m_szNames[smp].size(), text);
      }
    }
  }
}

// Rebuilds the current sequence's order list, shifted by patternBase, then sets tempo, volumes and
// texts and reads the blocks. It then applies block continuations and section jumps, and finally
// moves patternBase past every pattern this song added.
bool MEDReader::ReadSong(const MMDSongChain& chain, std::uint32_t songCount) {
  const MMDSong& song = chain.song;
  const char version = chain.header.Version();
  OrderSequence& orders = sf.Order();
  orders.Resize(0);
  std::uint32_t volumeScale = 32;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> jumps;  // order entry, target order
  if (version <= '1') {
    // MMD0 and MMD1 hold at most 256 order entries and 16 track volumes.
    if (song.songLength > 256 || sf.m_nChannels > 16)
      return false;
    for (std::uint32_t i = 0; i < song.songLength; i++)
      orders.Append(static_cast<std::uint16_t>(song.playSequence[i] + state.patternBase));
    sf.ApplyAmigaPanning(true);
    for (std::uint16_t chn = 0; chn < sf.m_nChannels; chn++)
      sf.m_ChannelSettings[chn].m_volume = std::min<std::uint16_t>(song.trackVolumes[chn], 64);
  } else {
    const std::uint16_t trackCount = song.mmd2.trackCount;
    if (trackCount == 0 || trackCount > 64 || sf.m_nChannels > 64)
      return false;
    if (song.mmd2.volumeAdjust != 0)
      volumeScale = (std::min<std::uint32_t>(song.mmd2.volumeAdjust, 800) * 32 + 50) / 100;
    // With free panning a channel is no longer hard left or right, so it takes half the level.
    if (song.mmd2.flags3 & 0x02)
      volumeScale /= 2;
    const std::uint16_t tracks = std::min(trackCount, sf.m_nChannels);
    if (song.mmd2.trackPans != 0 && file.seek(song.mmd2.trackPans)) {
      for (std::uint16_t chn = 0; chn < tracks; chn++) {
        // Pans -16..16 map to 0..256, so 0 is 128.
        const int value = std::clamp<int>(file.read_int_be<std::int8_t>(), -16, 16);
        sf.m_ChannelSettings[chn].m_pan = static_cast<std::uint16_t>((value + 16) * 8);
      }
    } else {
      sf.ApplyAmigaPanning(true);
    }
    if (song.mmd2.trackVolumes != 0 && file.seek(song.mmd2.trackVolumes)) {
      for (std::uint16_t chn = 0; chn < tracks; chn++)
        sf.m_ChannelSettings[chn].m_volume = std::min<std::uint16_t>(file.read_int_be<std::uint8_t>(), 64);
    }
    ReadSections(chain, jumps);
  }

  const MEDTempoMode tempoMode{(song.flags & MMDSong::EightChannels) != 0, (song.flags2 & MMDSong::BpmMode) != 0,
                               (song.flags2 & MMDSong::RowsPerBeatMask) + 1u};
  sf.m_nDefaultTempo = ConvertMEDTempo(song.defaultTempo, tempoMode);
  // The speed is kept within 1..32.
  sf.m_nDefaultSpeed = std::clamp<std::uint32_t>(song.secondaryTempo, 1, 32);
  if (tempoMode.bpmMode) {
    sf.m_nDefaultRowsPerBeat = tempoMode.rowsPerBeat;
    sf.m_nDefaultRowsPerMeasure = tempoMode.rowsPerBeat * 4;
  }
  if (song.masterVolume != 0)
    sf.m_nDefaultGlobalVolume = std::min<std::uint32_t>(song.masterVolume, 64) * 4;
  sf.m_nSamplePreAmp = volumeScale;
  sf.m_nSynthVolume = volumeScale;
  if (!(song.flags & MMDSong::SlidesNotOnFirstTick))
    sf.m_SongFlags |= SongFastVolumeSlides;
  ReadTexts(chain, songCount);

  MEDSongBlocks blocks;
  blocks.blockArrayOffset = chain.header.blockArrayOffset;
  blocks.blockCount = song.blockCount;
  blocks.patternBase = state.patternBase;
  blocks.version = version;
  // MMD0 adds 48 to notes, MMD3 adds the play transpose plus 24, and MMD1 and MMD2 add the play
  // transpose plus 48.
  blocks.noteOffset = version == '0' ? 48 : version == '3' ? song.playTranspose + 24 : song.playTranspose + 48;
  blocks.hexVolumes = (song.flags & MMDSong::HexVolumes) != 0;
  blocks.octaveWrap = version <= '1' || !(song.flags2 & MMDSong::MixingMode);
  blocks.tempo = tempoMode;
  const MEDBlocksResult read = ReadMEDBlocks(sf, file, blocks, (loadFlags & LoadPatterns) != 0);
  if (read.needsInstruments)
    state.needsInstruments = true;
  std::uint32_t blockCount = read.patternCount;
  if (!read.continuations.empty())
    PlayContinuations(read, jumps, blockCount);
  PlaceJumps(jumps, blockCount);
  // Capped so that pattern numbers of later songs stay below 0xFFFF.
  state.patternBase = static_cast<std::uint16_t>(std::min<std::uint32_t>(state.patternBase + blockCount, 0xFFFE));
  return true;
}

// Each section names a play sequence. Its header is a 32-byte name, a command offset, 4 skipped
// bytes and a 16-bit count, 42 bytes in all. Entries from 0x8000 are skipped, and the order lists
// of successive play sequences are joined by skip markers.
void MEDReader::ReadSections(const MMDSongChain& chain, std::vector<std::pair<std::uint16_t, std::uint16_t>>& jumps) {
  const MMDSong& song = chain.song;
  OrderSequence& orders = sf.Order();
  if (song.mmd2.sectionTable == 0 || !file.seek(song.mmd2.sectionTable) || !file.can_read(song.songLength * 2ull))
    return;
  std::vector<std::uint16_t> sections(song.songLength);
  for (std::uint16_t& section : sections)
    section = file.read_int_be<std::uint16_t>();
  // Sections may name the same play sequence again and again; once the order list is full, or after
  // far more commands than any real song holds, nothing more can change it.
  std::uint32_t commandBudget = 0x40000;
  for (const std::uint16_t section : sections) {
    if (orders.size() >= 0xFFFF || commandBudget == 0)
      break;
    if (section >= song.mmd2.playSeqCount || !file.seek(song.mmd2.playSeqTable + section * 4ull))
      continue;
    const std::uint32_t offset = file.read_int_be<std::uint32_t>();
    if (offset == 0 || !file.seek(offset) || !file.can_read(42))
      continue;
    std::array<char, 32> name{};
    file.read_struct(name);
    const std::uint32_t commands = file.read_int_be<std::uint32_t>();
    file.skip(4);
    std::uint32_t count = file.read_int_be<std::uint16_t>();
    if (count == 0xFFFF)
      count = 0xFFFE;
    // The count cannot exceed the two-byte entries the file still holds.
    count = std::min<std::uint32_t>(count, file.bytes_left() / 2);
    if (!orders.empty())
      orders.Append(kOrderSkip);
    const std::size_t first = orders.size();
    for (std::uint32_t i = 0; i < count && orders.size() < 0xFFFF; i++) {
      const std::uint16_t entry = file.read_int_be<std::uint16_t>();
      if (entry < 0x8000)
        orders.Append(static_cast<std::uint16_t>(entry + state.patternBase));
    }
    const std::string text = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, name.data(), name.size());
    if (!text.empty())
      orders.SetName(to_ustring(CharEncoding::Amiga_NoC1, text));
    if (commands == 0 || !file.seek(commands))
      continue;
    while (file.can_read(4) && commandBudget > 0) {
      commandBudget--;
      // Each command is a 16-bit entry offset counted from this play sequence's first order, a
      // command byte, an extra-byte count and the extra bytes; offset 0xFFFF ends the list.
      const std::uint16_t entryOffset = file.read_int_be<std::uint16_t>();
      if (entryOffset == 0xFFFF)
        break;
      const std::uint8_t command = file.read_int_be<std::uint8_t>();
      const std::uint8_t extraBytes = file.read_int_be<std::uint8_t>();
      std::array<std::uint8_t, 2> extra{};
      file.peek_raw(std::span(extra).first(std::min<std::size_t>(extraBytes, 2)));
      file.skip(extraBytes);
      const std::size_t entry = first + entryOffset;
      // An offset past the order list ends this play sequence's commands.
      if (entry >= orders.size())
        break;
      if (command == 1) {
        orders[entry] = kOrderEndOfSong;
      } else if (command == 2) {
        // Command 2 jumps to the big-endian order in its first two extra bytes; missing bytes read
        // as zero. The entry becomes a skip marker, and PlaceJumps later puts the jump into a
        // pattern.
        jumps.emplace_back(static_cast<std::uint16_t>(entry), static_cast<std::uint16_t>((extra[0] << 8) | extra[1]));
        orders[entry] = kOrderSkip;
      }
    }
  }
}

// The song name also names the order list when there are several songs.
void MEDReader::ReadTexts(const MMDSongChain& chain, std::uint32_t songCount) {
  const MMDExpansion& expansion = chain.expansion;
  const std::string name = ReadText(file, expansion.songName, expansion.songNameLength);
  sf.m_songName = name;
  if (songCount > 1)
    sf.Order().SetName(to_ustring(CharEncoding::Amiga_NoC1, name));
  if (expansion.annotationLength > 1 && file.seek(expansion.annotation))
    sf.m_songMessage.LoadTextFromFile(file, expansion.annotationLength - 1, SongLineEnding::AutoDetect);
  if (expansion.infoChain != 0 && file.seek(expansion.infoChain)) {
    // The info chain holds 6 skipped bytes, a type and a length. Only type 1 text is used,
    // appended after the annotation with a blank line between.
    file.skip(6);
    const std::uint16_t type = file.read_int_be<std::uint16_t>();
    const std::uint32_t length = file.read_int_be<std::uint32_t>();
    SongMessageText info;
    if (type == 1 && info.LoadTextFromFile(file, length, SongLineEnding::AutoDetect) && !info.empty()) {
      if (sf.m_songMessage.empty())
        sf.m_songMessage = info;
      else
        sf.m_songMessage += "\r\r" + info;
    }
  }
  if (chain.header.Version() >= '2' && expansion.trackInfo != 0) {
    for (std::uint16_t chn = 0; chn < sf.m_nChannels; chn++) {
      if (!file.seek(expansion.trackInfo + chn * 4ull))
        break;
      const std::uint32_t tags = file.read_int_be<std::uint32_t>();
      if (tags == 0 || !file.seek(tags))
        continue;
      std::uint32_t nameOffset = 0, nameLength = 0;
      // Each channel's tag list is tag-value pairs ended by tag 0. Tag 1 gives the name offset and
      // tag 2 its length; the top three tag bits are ignored.
      while (file.can_read(8)) {
        const std::uint32_t tag = file.read_int_be<std::uint32_t>();
        const std::uint32_t value = file.read_int_be<std::uint32_t>();
        if (tag == 0)
          break;
        if ((tag & 0x1FFFFFFF) == 1)
          nameOffset = value;
        else if ((tag & 0x1FFFFFFF) == 2)
          nameLength = value;
      }
      const std::string channelName = ReadText(file, nameOffset, nameLength);
      CopyFixedNameField(sf.m_ChannelSettings[chn].m_name, channelName);
    }
  }
}

// A block split over several patterns plays them one after another wherever the order list names it.
// Order numbers move with the entries they name (recorded jumps and position jump commands), and a
// break before the block's last part also skips the parts after it, as it left the whole block.
void MEDReader::PlayContinuations(const MEDBlocksResult& blocks,
                                  std::vector<std::pair<std::uint16_t, std::uint16_t>>& jumps,
                                  std::uint32_t& blockCount) {
  OrderSequence& orders = sf.Order();
  const std::size_t oldSize = orders.size();
  std::vector<std::uint16_t> expanded;
  // Maps each old order index to its new one. For orders [0, 1] where block 0 continues as [5, 6],
  // expanded is [0, 5, 6, 1] and newIndex is [0, 3, 4].
  std::vector<std::uint32_t> newIndex(oldSize + 1);
  for (std::size_t i = 0; i < oldSize; i++) {
    newIndex[i] = static_cast<std::uint32_t>(expanded.size());
    // Past 0xFFFF entries nothing more is added, but later indices are still recorded.
    if (expanded.size() >= 0xFFFF)
      continue;
    expanded.push_back(orders[i]);
    const auto split = blocks.continuations.find(orders[i]);
    if (split == blocks.continuations.end())
      continue;
    for (const std::uint16_t pattern : split->second) {
      if (expanded.size() < 0xFFFF)
        expanded.push_back(pattern);
    }
  }
  newIndex[oldSize] = static_cast<std::uint32_t>(expanded.size());
  // Indices past the old list stay as they are.
  const auto moved = [&newIndex, oldSize](std::uint32_t order) { return order < oldSize ? newIndex[order] : order; };
  orders.Resize(static_cast<std::uint32_t>(expanded.size()));
  for (std::size_t i = 0; i < expanded.size(); i++)
    orders[i] = expanded[i];
  for (auto& [entry, target] : jumps) {
    entry = static_cast<std::uint16_t>(std::min<std::uint32_t>(moved(entry), 0xFFFF));
    target = static_cast<std::uint16_t>(std::min<std::uint32_t>(moved(target), 0xFFFF));
  }

  // Every pattern of this song: the blocks and their continuations.
  std::vector<std::uint16_t> songPatterns;
  for (std::uint32_t pattern = state.patternBase; pattern < sf.m_Patterns.Size(); pattern++) {
    if (sf.m_Patterns.IsValidIndex(static_cast<std::uint16_t>(pattern)))
      songPatterns.push_back(static_cast<std::uint16_t>(pattern));
  }
  for (const std::uint16_t pattern : songPatterns) {
    for (PatternCell& cell : sf.m_Patterns[pattern].GetCells()) {
      if (cell.command == EffectType::PositionJump)
        cell.param = static_cast<std::uint8_t>(std::min<std::uint32_t>(moved(cell.param), 0xFF));
    }
  }

  // The parts before a block's last one: a break there leaves the block.
  std::map<std::uint16_t, std::uint32_t> partsLeft;
  // A block's first part has every continuation after it, and each continuation but the last has
  // the ones after it. For 5 → [6, 7] this gives 5 → 2 and 6 → 1.
  for (const auto& [first, rest] : blocks.continuations) {
    partsLeft[first] = static_cast<std::uint32_t>(rest.size());
    for (std::size_t k = 0; k + 1 < rest.size(); k++)
      partsLeft[rest[k]] = static_cast<std::uint32_t>(rest.size() - 1 - k);
  }
  for (std::size_t i = 0; i < orders.size(); i++) {
    const auto part = partsLeft.find(orders[i]);
    if (part == partsLeft.end() || !sf.m_Patterns.IsValidIndex(orders[i]))
      continue;
    // The order just past the block's last part; at order 0 with 2 parts left it is 3.
    const std::size_t after = i + 1 + part->second;
    std::vector<std::uint32_t> breakRows;
    const Pattern& pattern = sf.m_Patterns[orders[i]];
    for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
      for (std::uint16_t chn = 0; chn < pattern.GetNumChannels(); chn++) {
        // One break per row is enough to place the jump.
        if (pattern.GetCell(row, chn).command == EffectType::PatternBreak) {
          breakRows.push_back(row);
          break;
        }
      }
    }
    // A position jump's parameter is 8 bits, so targets past 255 are left alone.
    if (breakRows.empty() || after > 0xFF)
      continue;
    // A private copy for this order entry keeps the jump from reaching other places that play the
    // same pattern.
    const std::uint16_t unique = orders.MakePatternUnique(static_cast<std::uint16_t>(i));
    if (!sf.m_Patterns.IsValidIndex(unique))
      continue;
    // A copy beyond this song's patterns widens blockCount, so the next song's patternBase starts
    // after it.
    if (unique >= state.patternBase && unique >= state.patternBase + blockCount)
      blockCount = unique - state.patternBase + 1u;
    for (const std::uint32_t row : breakRows) {
      sf.m_Patterns[unique].PlaceEffect(
          EffectPlacement::Effect(EffectType::PositionJump, static_cast<std::uint8_t>(after))
              .Row(row)
              .AllowColumnMove());
    }
  }
}

// MED jumps from within its play sequence; the model jumps from a pattern, so the jump goes on the
// last row of the pattern before the entry, or into a one-row pattern of its own.
void MEDReader::PlaceJumps(std::vector<std::pair<std::uint16_t, std::uint16_t>>& jumps, std::uint32_t& blockCount) {
  OrderSequence& orders = sf.Order();
  std::sort(jumps.begin(), jumps.end());
  for (const auto& [entry, target] : jumps) {
    // Targets past 255 are clamped to 255.
    const std::uint8_t jumpTo = static_cast<std::uint8_t>(std::min<std::uint16_t>(target, 255));
    std::uint16_t pattern = PatternIndexInvalid;
    std::uint32_t row = 0;
    if (entry != 0 && sf.m_Patterns.IsValidIndex(orders[entry - 1])) {
      pattern = orders.MakePatternUnique(static_cast<std::uint16_t>(entry - 1));
      if (!sf.m_Patterns.IsValidIndex(pattern))
        continue;
      row = sf.m_Patterns[pattern].GetNumRows() - 1;
    } else if (target != entry + 1) {
      pattern = sf.m_Patterns.InsertAny(1);
      if (pattern == PatternIndexInvalid)
        continue;
      orders[entry] = pattern;
    } else {
      continue;
    }
    EffectPlacement request = EffectPlacement::Effect(EffectType::PositionJump, jumpTo)
                                  .Row(row)
                                  .Retry(EffectPlacement::RetryPreviousRow)
                                  .AllowColumnMove();
    sf.m_Patterns[pattern].PlaceEffect(request);
    if (pattern >= state.patternBase && pattern >= state.patternBase + blockCount)
      blockCount = pattern - state.patternBase + 1u;
  }
}

}  // namespace

bool CSoundFile::ImportMED(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  MMDSongChain first;
  file.seek(0);
  // Every offset the header names must lie within the file.
  if (!ReadSongAt(file, 0, first) || !file.length_is_at_least(kHeaderSize + first.header.BytesAfterHeader()))
    return false;
  if (!first.song.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeMed);
  InitAllChannels();
  MEDReader reader{*this, file, loadFlags, {}};
  MEDLoadState& state = reader.state;
  state.version = first.header.Version();
  state.octaveWrap = state.version <= '1' || !(first.song.flags2 & MMDSong::MixingMode);

  // Extra songs are counted only when an expansion exists, and at most 50 songs are read.
  std::uint32_t songCount =
      first.header.expansionOffset != 0 ? std::min<std::uint32_t>(first.header.extraSongs + 1u, kMaxSongs) : 1;
  if (!reader.CountChannels(first, songCount))
    return false;
  if (!reader.ReadInstruments(first))
    return false;

  m_MidiCfg.ClearParameteredAndFixed();
  StoreMacroText(m_MidiCfg.Parametered()[0], "Cc z");

  MMDSongChain song = first;
  std::uint32_t headerOffset = 0;
  for (std::uint32_t s = 0; s < songCount; s++) {
    if (s > 0) {
      // This walk uses the same forward-only rule as CountChannels, so it reaches the same songs.
      const std::uint32_t next = song.expansion.nextSong;
      if (next <= headerOffset || !ReadSongAt(file, next, song))
        break;
      headerOffset = next;
      if (!song.song.IsValid())
        return false;
      // Each later song gets its own sequence; running out of sequences fails the load.
      if (m_Sequences.AppendSequence() == 0xFF)
        return false;
    }
    if (!reader.ReadSong(song, songCount))
      return false;
  }

  m_Sequences.SelectSequence(0);
  if (!state.needsInstruments) {
    // Nothing here needs instruments: a sample-based module plays the same and is simpler to edit.
    for (std::uint16_t ins = 1; ins <= m_nInstruments; ins++)
      m_Instruments[ins].reset();
    m_nInstruments = 0;
  }
  if (state.synthInstruments)
    AddToLog(LogWarning, "Synthesized MED instruments are not supported.");

  m_modFormat.typeLong = std::string("OctaMED (MMD") + state.version + ")";
  m_modFormat.type = "med";
  m_modFormat.tracker = TrackerName(state.version, m_nChannels);
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);
  return true;
}

}  // namespace Korvane
