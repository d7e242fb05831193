// The probe and reader of Karl Morton Music Format files: "SMPL" chunks with one 8-bit sample each and
// "SONG" chunks with a pattern-less event stream each. Every song becomes its own order list of 64-row
// patterns; songs share samples by name. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Every pattern a song is cut into has this many rows, while repeat bytes can run across pattern
// boundaries.
constexpr std::uint32_t kRowsPerPattern = 64;
constexpr std::uint16_t kMaxSongChannels = 4;
// Upper bound on the first SONG chunk's length, checked while probing.
constexpr std::uint32_t kMaxSongChunk = 0x40000;

// 32 bytes without control characters, NUL-terminated and NUL-padded.
bool IsValidMUSKMName(const char (&name)[32]) {
  bool nulSeen = false;
  for (char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (nulSeen && byte != 0)
      return false;
    if (byte == 0)
      nulSeen = true;
    else if (byte < 32)
      return false;
  }
  // A name that fills all 32 bytes without a NUL is rejected. Bytes of 128 and above are accepted.
  return nulSeen;
}

std::string MUSKMName(const char (&name)[32]) {
  return zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, name, sizeof(name));
}

struct MUSKMSampleReference {
  char name[32];
  std::uint8_t finetune;
  std::uint8_t volume;

  // Finetune must be 0..15 and volume 0..64. An all-zero entry passes, so unused references stay
  // valid.
  bool IsValid() const { return finetune <= 15 && volume <= 64 && IsValidMUSKMName(name); }
};
static_assert(sizeof(MUSKMSampleReference) == 34);

struct MUSKMSongHeader {
  char name[32];
  MUSKMSampleReference references[31];
  uint16le reserved;
  uint32le channelCount;
  uint32le restartOffset;
  uint32le streamSize;

  // Only the first song's header is checked by this, through MUSKMFileHead. ImportMUSKM checks
  // each later song's fields itself.
  bool IsValid() const {
    if (reserved != 0 || channelCount < 1 || channelCount > kMaxSongChannels || !IsValidMUSKMName(name))
      return false;
    return std::all_of(std::begin(references), std::end(references),
                       [](const MUSKMSampleReference& ref) { return ref.IsValid(); });
  }
};
static_assert(sizeof(MUSKMSongHeader) == 1100);

struct MUSKMFileHead {
  char id[4];  // "SONG"
  uint32le chunkLength;
  MUSKMSongHeader song;

  bool IsValid() const {
    // The chunk length includes its own 8-byte header and must match exactly, e.g. a stream of
    // 1000 bytes needs a length of 2108.
    return MagicEquals(id, "SONG") && chunkLength >= sizeof(MUSKMFileHead) && chunkLength <= kMaxSongChunk &&
           chunkLength == sizeof(MUSKMFileHead) + std::uint64_t{song.streamSize} && song.IsValid();
  }
};
static_assert(sizeof(MUSKMFileHead) == 1108);

struct MUSKMSampleHead {
  char name[32];
  uint32le loopStart;
  uint32le length;
};
static_assert(sizeof(MUSKMSampleHead) == 40);

using MUSKMChunks = zrk::IO::ChunkIndex<zrk::IO::ChunkHeaderLEIncludingHeader>;

// Indexes every chunk from the start of the file, with lengths that include their headers, so
// "SMPL" and "SONG" chunks can be fetched by ID.
MUSKMChunks IndexMUSKMChunks(zrk::IO::FileReader file) {
  file.seek(0);
  return zrk::IO::ChunkCursor::read_chunks<zrk::IO::ChunkHeaderLEIncludingHeader>(file, 1);
}

void ConvertMUSKMEffect(PatternCell& cell, std::uint8_t effect, std::uint8_t param) {
  struct Conversion {
    EffectType command;
    std::uint8_t orValue;  // 0: the parameter as stored
  };
  static constexpr std::array<Conversion, 20> kTable = {{
      {EffectType::SetVolume, 0},
      {EffectType::ExtendedGroupE, 0xA0},
      {EffectType::ExtendedGroupE, 0xB0},
      {EffectType::ExtendedGroupE, 0x10},
      {EffectType::ExtendedGroupE, 0x20},
      {EffectType::ExtendedGroupE, 0x50},
      {EffectType::SampleOffset, 0},
      {EffectType::SlideToNote, 0},
      {EffectType::SlideToNoteAndVolumeSlide, 0},
      {EffectType::Vibrato, 0},
      {EffectType::VibratoAndVolumeSlide, 0},
      {EffectType::Arpeggio, 0},
      {EffectType::PitchSlideUp, 0},
      {EffectType::PitchSlideDown, 0},
      {EffectType::VolumeSlide, 0},
      {EffectType::ExtendedGroupE, 0x90},
      {EffectType::SlideToNote, 0xFF},
      {EffectType::ExtendedGroupE, 0xC0},
      {EffectType::SetSpeed, 0},
      {EffectType::Tremolo, 0},
  }};
  cell.command = EffectType::None;
  cell.param = 0;
  // The effect number indexes the table. Numbers of 20 and above leave the cell without an effect.
  if (effect >= kTable.size())
    return;
  const Conversion& conversion = kTable[effect];
  cell.command = conversion.command;
  // A nonzero orValue keeps only the parameter's low nibble under that high nibble, e.g. effect 1
  // with 0x37 gives 0xA7. Effect 16 always yields 0xFF.
  cell.param = conversion.orValue != 0 ? static_cast<std::uint8_t>((param & 0x0F) | conversion.orValue) : param;
  // Effect 18 sets the speed below 0x20 and the tempo from 0x20 up, e.g. 0x06 is a speed and 0x7D
  // a tempo.
  if (effect == 18 && param >= 0x20)
    cell.command = EffectType::SetTempo;
}

struct MUSKMSongInfo {
  std::uint16_t channels = 0;
  std::uint32_t restartOffset = 0;
  // Slot r + 1 holds header reference r, so the 5-bit instrument field of an event indexes 0..31.
  // Slot 0 stays 0.
  std::array<std::uint16_t, 32> sampleMap{};  // by reference number; 0 = no sample
};

// Maps a song's sample reference to a sample, duplicating a same-named sample whose settings another
// song fixed differently. 0 when no sample has the name.
std::uint16_t MapMUSKMSampleReference(CSoundFile& sf, const std::string& name, std::uint8_t finetune,
                                      std::uint8_t volume) {
  // Scaled to the stored form so the comparison with an already-fixed sample below is exact, e.g.
  // finetune 1 gives 16 and volume 64 gives 256.
  const auto finetuneByte = static_cast<std::int8_t>(finetune * 16);
  const auto volumeValue = static_cast<std::uint16_t>(volume * 4);
  std::uint16_t lastMatch = 0;
  for (std::uint16_t smp = 1; smp <= sf.m_nSamples; smp++) {
    if (sf.GetSampleName(smp) != name)
      continue;
    SampleRecord& sample = sf.m_Samples[smp];
    // 255 cannot come from volume * 4, so it marks a sample that no song has fixed yet. The first
    // song to name it claims it. Later songs share it only with identical settings.
    if (sample.m_volume == 255 || (sample.m_finetune == finetuneByte && sample.m_volume == volumeValue)) {
      sample.m_finetune = finetuneByte;
      sample.m_volume = volumeValue;
      return smp;
    }
    lastMatch = smp;
  }
  // Returns 0 when no sample has the name. When the table is full, the last same-named sample is
  // used with its existing settings.
  if (lastMatch == 0 || sf.m_nSamples >= MaxSampleSlots - 1)
    return lastMatch;
  const std::uint16_t copy = ++sf.m_nSamples;
  const SampleRecord& source = sf.m_Samples[lastMatch];
  SampleRecord& target = sf.m_Samples[copy];
  target.ReleaseData();
  target = source;
  // Clears the data pointer that the struct copy took from the source before CloneDataFrom fills
  // the copy's data.
  target.m_data = nullptr;
  target.CloneDataFrom(source);
  target.m_finetune = finetuneByte;
  target.m_volume = volumeValue;
  // The copy keeps the name, so later songs with the same settings find it in the loop above.
  sf.m_szNames[copy] = sf.m_szNames[lastMatch];
  return copy;
}

// Hands out the 64-row patterns the event streams are cut into. Repeat bytes let one byte fill 128
// rows, so a stream can describe thousands of identical patterns: a finished pattern equal to an
// earlier one is replaced by it, and its storage serves the next pattern.
class MUSKMPatternPool {
public:
  explicit MUSKMPatternPool(PatternList& patterns) : m_patterns(patterns) {}

  // An empty pattern, or PatternIndexInvalid when none can be created.
  std::uint16_t Create() {
    // A pattern cleared by Finish is handed out again before any new index is used.
    if (m_spare != PatternIndexInvalid)
      return std::exchange(m_spare, PatternIndexInvalid);
    // Skips indexes that already hold a pattern. Invalid is returned once the index range runs out
    // or Insert fails.
    while (m_next < PatternIndexInvalid && m_patterns.IsValidIndex(m_next))
      m_next++;
    if (m_next == PatternIndexInvalid || !m_patterns.Insert(m_next, kRowsPerPattern))
      return PatternIndexInvalid;
    return m_next++;
  }

  // The pattern an order names for a finished one: an earlier equal pattern when there is one.
  std::uint16_t Finish(std::uint16_t pattern) {
    const std::vector<PatternCell>& cells = m_patterns[pattern].GetCells();
    const std::uint64_t key = Fingerprint(cells);
    const auto [first, last] = m_finished.equal_range(key);
    // Equal fingerprints are only candidates; cells are compared in full, so a hash collision
    // never merges different patterns.
    for (auto it = first; it != last; ++it) {
      if (m_patterns[it->second].GetCells() == cells) {
        m_patterns[pattern].Clear();
        // The cleared pattern is what the following Create returns, so a run of identical patterns
        // uses only the kept one plus one spare slot.
        m_spare = pattern;
        return it->second;
      }
    }
    // A multimap, because different patterns can share a fingerprint.
    m_finished.emplace(key, pattern);
    return pattern;
  }

private:
  static std::uint64_t Fingerprint(const std::vector<PatternCell>& cells) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const PatternCell& cell : cells) {
      // Hashes six fields of each cell in row order.
      for (const std::uint8_t byte : {cell.note, cell.instr, static_cast<std::uint8_t>(cell.volcmd), cell.vol,
                                      static_cast<std::uint8_t>(cell.command), cell.param})
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
  }

  PatternList& m_patterns;
  std::unordered_multimap<std::uint64_t, std::uint16_t> m_finished;
  std::uint16_t m_next = 0;
  std::uint16_t m_spare = PatternIndexInvalid;
};

// Cuts one song's event stream into 64-row patterns appended to the current order list.
void ReadMUSKMSong(CSoundFile& sf, MUSKMPatternPool& pool, zrk::IO::FileReader& stream, const MUSKMSongInfo& song) {
  OrderSequence& orders = sf.Order();
  // The last cell read per channel, which repeat bytes copy and instrument bytes with bit 7 take
  // their effect from.
  std::array<PatternCell, kMaxSongChannels> lastCell{};
  std::array<std::uint8_t, kMaxSongChannels> repeats{};
  // Starts at the last row, so the first pass opens a pattern before any cell is written.
  std::uint32_t row = kRowsPerPattern;
  std::uint32_t restartRow = 0;
  std::uint16_t pattern = PatternIndexInvalid;
  const auto pending = [&repeats] {
    return std::any_of(repeats.begin(), repeats.end(), [](auto r) { return r != 0; });
  };
  // Pending repeats still fill rows after the stream is exhausted.
  while (pending() || stream.can_read(1)) {
    if (++row >= kRowsPerPattern) {
      // Rows past a full order list could never play.
      if (orders.size() >= 0xFFFF) {
        row = kRowsPerPattern - 1;
        break;
      }
      // The order entry is replaced by whatever Finish returns, possibly an earlier equal pattern.
      // The last pattern of a song is never finished, so it stays its own pattern.
      if (pattern != PatternIndexInvalid)
        orders[orders.size() - 1] = pool.Finish(pattern);
      pattern = pool.Create();
      if (pattern == PatternIndexInvalid)
        break;
      orders.Append(pattern);
      row = 0;
    }
    for (std::uint16_t chn = 0; chn < song.channels; chn++) {
      PatternCell& cell = sf.m_Patterns[pattern].GetCell(row, chn);
      // e.g. 0x85 copies the last cell into this row and the next 5 rows of the channel without
      // reading the stream.
      if (repeats[chn] != 0) {
        repeats[chn]--;
        cell = lastCell[chn];
        continue;
      }
      // The check runs before each channel's byte is read, so the restart is recorded at the first
      // cell whose data starts at that offset. The last order appended becomes the restart
      // position.
      if (stream.position() == song.restartOffset) {
        orders.SetRestartPosition(static_cast<std::uint16_t>(orders.size() == 0 ? 0 : orders.size() - 1));
        restartRow = row;
      }
      // A stream that ends inside a row leaves the remaining channels empty.
      if (!stream.can_read(1))
        continue;
      const auto b = stream.read_int_le<std::uint8_t>();
      if (b & 0x80) {
        repeats[chn] = b & 0x7F;
        cell = lastCell[chn];
        continue;
      }
      cell = PatternCell{};
      // Notes 1..36 become 49..84. Other values below 0x80 leave no note.
      if (b >= 1 && b <= 36)
        cell.note = static_cast<std::uint8_t>(b + 48);
      const auto instr = stream.read_int_le<std::uint8_t>();
      cell.instr = static_cast<std::uint8_t>(song.sampleMap[instr & 0x1F]);
      // Bit 7 reuses the previous effect without reading the two effect bytes; the low 5 bits pick
      // the song's sample reference.
      if (instr & 0x80) {
        cell.command = lastCell[chn].command;
        cell.param = lastCell[chn].param;
      } else {
        const auto effect = stream.read_int_le<std::uint8_t>();
        const auto param = stream.read_int_le<std::uint8_t>();
        ConvertMUSKMEffect(cell, effect, param);
      }
      lastCell[chn] = cell;
    }
  }
  // Needed when the stream stopped before the pattern's last row, e.g. at row 20, or when a
  // restart row was recorded. It places a break to restartRow there, moving to a later row if that
  // one is taken.
  if (pattern != PatternIndexInvalid && (restartRow != 0 || row < kRowsPerPattern - 1)) {
    EffectPlacement request = EffectPlacement::Effect(EffectType::PatternBreak, static_cast<std::uint8_t>(restartRow))
                                  .Row(row)
                                  .Retry(EffectPlacement::RetryNextRow)
                                  .AllowColumnMove();
    sf.m_Patterns[pattern].PlaceEffect(request);
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeMUSKM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  // An incomplete head asks for more data, and an invalid head is no match.
  MUSKMFileHead head;
  if (!file.read_struct(head))
    return ProbeNeedMoreData;
  if (!head.IsValid())
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, head.song.streamSize + 8ull);
}

bool CSoundFile::ImportMUSKM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  MUSKMFileHead head;
  if (!file.read_struct(head) || !head.IsValid() || !file.can_read(head.song.streamSize + 8ull))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  const MUSKMChunks chunks = IndexMUSKMChunks(file);
  // Both chunk kinds must be present before any state is changed.
  if (!chunks.chunk_exists("SONG") || !chunks.chunk_exists("SMPL"))
    return false;

  InitializeForLoad(ModTypeMod);
  InitAllChannels();
  m_SongFlags = SongStoredFlag | SongAmigaPlayback | SongAmigaLimits;
  // Always 4 channels; songs with fewer leave the rest empty.
  m_nChannels = kMaxSongChannels;

  for (zrk::IO::FileReader data : chunks.get_all_chunks("SMPL")) {
    // SMPL chunks past the last sample slot are skipped. A bad sample name aborts the whole load.
    if (m_nSamples >= MaxSampleSlots - 1)
      continue;
    const std::uint16_t smp = ++m_nSamples;
    SampleRecord& sample = m_Samples[smp];
    sample.ResetForType(ModTypeMod);
    MUSKMSampleHead sampleHead;
    if (!data.read_struct(sampleHead) || !IsValidMUSKMName(sampleHead.name))
      return false;
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(), MUSKMName(sampleHead.name));
    sample.m_length = sampleHead.length;
    sample.m_loopStart = sampleHead.loopStart;
    // Every sample loops from its stored loop start to its end.
    sample.m_loopEnd = sample.m_length;
    sample.m_flags |= SampleFlagLoop;
    // Not yet fixed by a song: the first song to use the sample gives it finetune and volume.
    sample.m_volume = 255;
    if (loadFlags & LoadSamples) {
      SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm)
          .DecodeInto(sample, data);
    }
  }

  // Shared by all songs, so equal patterns of different songs also collapse into one.
  MUSKMPatternPool patterns(m_Patterns);
  bool firstSong = true;
  for (zrk::IO::FileReader data : chunks.get_all_chunks("SONG")) {
    // The first song fills the existing sequence, and each later one gets a new sequence. Every
    // song starts from an empty order list.
    if (!firstSong && m_Sequences.AppendSequence() == 0xFF)
      Order().Resize(0);
    firstSong = false;
    Order().Resize(0);

    MUSKMSongHeader header;
    if (!data.read_struct(header) || header.reserved != 0 || header.channelCount < 1 ||
        header.channelCount > kMaxSongChannels)
      return false;
    Order().SetName(to_ustring(CharEncoding::CP437, MUSKMName(header.name)));

    MUSKMSongInfo song;
    song.channels = static_cast<std::uint16_t>(header.channelCount);
    song.restartOffset = header.restartOffset;
    for (std::size_t ref = 0; ref < 31; ref++) {
      const MUSKMSampleReference& reference = header.references[ref];
      // Empty references are skipped without validation; a named one that fails validation aborts
      // the load.
      if (reference.name[0] == 0)
        continue;
      if (!reference.IsValid())
        return false;
      song.sampleMap[ref + 1] =
          MapMUSKMSampleReference(*this, MUSKMName(reference.name), reference.finetune, reference.volume);
    }

    // Without LoadPatterns the stream is empty, so ReadMUSKMSong creates no patterns for the song.
    zrk::IO::FileReader stream = data.read_chunk((loadFlags & LoadPatterns) ? header.streamSize : 0);
    ReadMUSKMSong(*this, patterns, stream, song);
  }

  // The first song's sequence is left selected for playback.
  m_Sequences.SelectSequence(0);
  m_modFormat.typeLong = "Karl Morton Music Format";
  m_modFormat.type = "mus";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  return true;
}

}  // namespace Korvane
