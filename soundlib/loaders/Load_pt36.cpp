// The probe and reader of ProTracker 3.6 files: an IFF "FORM"/"MODL" container whose "PTDT" chunk
// holds a plain MOD file and whose other chunks add the version, song information (timing, volume,
// date) and an author and comment. The MOD reader loads the embedded file; this reader applies the
// rest on top. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// The 64-byte "INFO" record; 16-bit fields big-endian.
struct PT36InfoChunk {
  static constexpr std::uint16_t kCiaTiming = 0x100;

  char songName[32];
  std::uint8_t unused1[6];
  std::uint8_t volume[2];  // pre-amplification, 0 keeps the MOD reader's
  std::uint8_t tempo[2];   // BPM, used with CIA timing
  std::uint8_t flags[2];
  std::uint8_t day[2];
  std::uint8_t month[2];
  std::uint8_t year[2];  // since 1900
  std::uint8_t hour[2];
  std::uint8_t minute[2];
  std::uint8_t second[2];
  std::uint8_t unused2[8];

  static std::uint16_t Word(const std::uint8_t (&field)[2]) {
    return static_cast<std::uint16_t>((field[0] << 8) | field[1]);
  }
  bool HasValidDate() const {
    return Word(month) >= 1 && Word(month) <= 12 && Word(day) >= 1 && Word(day) <= 31 && Word(hour) <= 23 &&
           Word(minute) <= 59 && Word(second) <= 59;
  }
};
static_assert(sizeof(PT36InfoChunk) == 64);

constexpr std::uint32_t kCommentLineLength = 40;

void ApplyInfoChunk(CSoundFile& sndFile, const PT36InfoChunk& info) {
  const auto word = &PT36InfoChunk::Word;
  const bool cia = (word(info.flags) & PT36InfoChunk::kCiaTiming) != 0;
  if (cia)
    sndFile.m_playBehaviour.reset(CompatTempoCommandAsSpeed);
  else
    sndFile.m_playBehaviour.set(CompatTempoCommandAsSpeed);
  if (word(info.volume) != 0)
    sndFile.m_nSamplePreAmp = std::min<std::uint32_t>(word(info.volume), 64);
  if (cia && word(info.tempo) != 0)
    sndFile.m_nDefaultTempo = word(info.tempo) * 10000u;
  if (info.songName[0] != '\0')
    sndFile.m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, info.songName);
  if (info.HasValidDate()) {
    sndFile.m_modFormat.historyIsUtc = 0;
    FileHistoryEntry entry;
    entry.start = {word(info.year) + 1900, word(info.month),  word(info.day),
                   word(info.hour),        word(info.minute), word(info.second)};
    sndFile.m_FileHistory.push_back(entry);
  }
}

void ApplyCommentChunk(CSoundFile& sndFile, zrk::IO::FileReader comment) {
  std::array<char, 32> authorField{};
  comment.read_raw(authorField);
  const std::string author =
      zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, authorField.data(), authorField.size());
  if (author != "UNNAMED AUTHOR")
    sndFile.m_songArtist = zrk::ustring_bytes(to_ustring(CharEncoding::Amiga_NoC1, author));
  if (comment.bytes_left() > 0)
    sndFile.m_songMessage.LoadFixedWidthLinesFromFile(comment, comment.bytes_left(), kCommentLineLength, 0);
}

}  // namespace

HeaderProbeResult CSoundFile::ProbePT36(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  std::array<char, 12> head;
  if (!file.read_struct(head))
    return ProbeNeedMoreData;
  const std::string text(head.begin(), head.end());
  return text.compare(0, 4, "FORM") == 0 && text.compare(8, 4, "MODL") == 0 ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportPT36(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  if (!file.read_magic("FORM") || !file.skip(4) || !file.read_magic("MODL"))
    return false;

  bool result = false;
  bool firstChunk = true;
  std::string version;
  std::optional<PT36InfoChunk> info;
  std::optional<zrk::IO::FileReader> comment;
  while (file.can_read(8)) {
    std::array<char, 4> id;
    file.read_raw(id);
    const std::string chunkId(id.begin(), id.end());
    // The stored length counts the chunk header, and for the first chunk the "MODL" type as well.
    const std::uint32_t length = file.read_int_be<std::uint32_t>() - (firstChunk ? 12u : 8u);
    firstChunk = false;
    if (loadFlags == HeaderOnly && chunkId == "PTDT")
      return true;
    // Some files carry a few junk bytes after the last chunk, which read as a chunk of no known kind;
    // only the chunks this reader takes are data the file must hold.
    std::optional<zrk::IO::OptionalData> unknown;
    if (chunkId != "VERS" && chunkId != "INFO" && chunkId != "CMNT" && chunkId != "PTDT")
      unknown.emplace(file);
    zrk::IO::FileReader chunk = file.read_chunk(length);
    unknown.reset();
    if (chunk.length() == 0)
      break;
    if (chunkId == "VERS") {
      chunk.skip(4);
      if (chunk.read_magic("PT") && length > 6) {
        const zrk::IO::FileReader::byte_view text = chunk.view_bytes(length - 6u);
        version = zrk::ustring_bytes(to_ustring(
            CharEncoding::Amiga_NoC1, zrk::read_fixed_string(zrk::fixed_string_mode::null_padded,
                                                             reinterpret_cast<const char*>(text.data()), text.size())));
      }
    } else if (chunkId == "INFO") {
      PT36InfoChunk record{};
      chunk.read_struct(record);
      info = record;
    } else if (chunkId == "CMNT") {
      comment = chunk;
    } else if (chunkId == "PTDT") {
      result = ImportMOD(chunk, loadFlags);
    }
  }
  if (version.empty())
    version = "3.6";

  if (result) {
    if (info)
      ApplyInfoChunk(*this, *info);
    if (comment && comment->length() > 0)
      ApplyCommentChunk(*this, *comment);
    m_modFormat.tracker = "ProTracker " + version;
  }
  m_SongFlags |= SongProTrackerMode;
  m_playBehaviour.set(CompatIgnorePanCommands);
  m_playBehaviour.set(CompatLoopFromZeroPlaysWhole);
  m_playBehaviour.reset(CompatStoppedChannelRestart);
  return result;
}

}  // namespace Korvane
