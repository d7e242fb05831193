// AU (Sun/NeXT) and CAF (Core Audio Format) sample files, whose text tags name the sample. Called
// by the sample-file dispatcher.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/encoding.hpp"
#include "zrk/string/string_utils.hpp"

namespace Korvane {

namespace {

using zrk::IO::FileReader;
using zrk::IO::magic_be;

// Lowercases byte by byte with zrk::to_lower_ascii, so "Title=" and "TITLE=" end up under the same
// key.
std::string ToAsciiLower(std::string text) {
  for (char& c : text)
    c = zrk::to_lower_ascii(c);
  return text;
}

// Splits the annotation into tags: "key=value" lines open a key, other lines continue the last key.
void ReadAnnotationTags(std::string text, SampleFileTags& tags) {
  // AU annotation space is padded with NULs, so only the text before the first one counts; with no
  // NUL, find gives npos and the whole text stays.
  text = text.substr(0, text.find('\0'));
  // CRLF becomes LF before any lone CR does, so "a\r\nb" gives two lines rather than three.
  text = zrk::string_replace_all(text, std::string_view("\r\n"), std::string_view("\n"));
  std::replace(text.begin(), text.end(), '\r', '\n');
  // Valid UTF-8 is kept as it is; any other text is read byte by byte as ISO 8859-1.
  const zrk::ustring decoded =
      zrk::is_utf8(text) ? zrk::string_to_ustring(text) : to_ustring(CharEncoding::ISO8859_1, text);
  const std::string unicode(decoded.data(), decoded.size());
  const std::vector<std::string> lines = zrk::split(unicode, std::string_view("\n"));

  // Without a single key line the whole annotation is the comment, trimmed of line ends.
  if (std::none_of(lines.begin(), lines.end(), [](const std::string& line) { return IsAnnotationKeyLine(line); })) {
    tags.comments = zrk::string_to_ustring(zrk::trim(unicode, std::string_view("\r\n")));
    return;
  }
  std::map<std::string, std::vector<std::string>> values;
  // Lines that come before the first key line are collected under "comment".
  std::string key = "comment";
  for (const std::string& line : lines) {
    if (IsAnnotationKeyLine(line)) {
      const std::size_t equals = line.find('=');
      // The key is the text before the first '=', trimmed and lowercased; the value is everything
      // after it, left untrimmed. For example, "Title=Foo" stores "Foo" under "title". A repeated
      // key appends another value instead of replacing the first one.
      key = ToAsciiLower(zrk::trim(line.substr(0, equals), std::string_view(" \n\r\t")));
      values[key].push_back(line.substr(equals + 1));
    } else {
      values[key].push_back(line);
    }
  }
  // Joins the values of one key with newlines, in file order. For example, "comment=a" followed by
  // the plain line "b" gives "a\nb". A key that never appeared gives an empty string.
  auto joined = [&](const char* name) {
    std::string result;
    const auto found = values.find(name);
    if (found == values.end())
      return zrk::ustring();
    for (std::size_t i = 0; i < found->second.size(); i++)
      result += (i ? "\n" : "") + found->second[i];
    return zrk::string_to_ustring(result);
  };
  tags.title = joined("title");
  tags.artist = joined("artist");
  tags.album = joined("album");
  tags.trackNumber = joined("track");
  tags.genre = joined("genre");
  tags.comments = joined("comment");
}

// A NUL-terminated string; false when no NUL ends it inside the data.
bool ReadNullTerminated(FileReader& file, std::string& text) {
  // Views every remaining byte without moving the reader, so on failure the position stays where
  // it was.
  const auto view = file.view_bytes(file.bytes_left());
  const auto* begin = reinterpret_cast<const char*>(view.data());
  const auto* end = std::find(begin, begin + view.size(), '\0');
  if (end == begin + view.size())
    return false;
  text.assign(begin, end);
  // Moves past the text and its NUL, ready for the next string.
  file.skip(text.size() + 1);
  return true;
}

}  // namespace

// A key line has a non-empty run of ASCII letters, digits, '_' or '-' before its first '='. "a
// b=c" fails because of the space, and "=c" fails because the key is empty.
bool IsAnnotationKeyLine(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0)
    return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool CSoundFile::ImportAUSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization) {
  // Slot 0 is never a sample, and slots above MaxSamples do not exist.
  if (slot == 0 || slot > MaxSamples)
    return false;
  file.seek(0);
  bool bigEndian = true;
  // ".snd" marks big-endian header fields and data; the reversed "dns." marks little-endian.
  if (!file.read_magic(".snd")) {
    if (!file.read_magic("dns."))
      return false;
    bigEndian = false;
  }
  // The five 32-bit fields after the magic are, in order: data offset, data size, encoding, rate
  // and channel count.
  std::uint32_t fields[5];
  // The signature is whole: a file that ends inside the rest of the header was cut.
  if (!file.can_read(sizeof(fields)))
    return RefuseSampleFileCutBeforeData(slot, "AU");
  for (std::uint32_t& field : fields)
    field = bigEndian ? file.read_int_be<std::uint32_t>() : file.read_int_le<std::uint32_t>();
  const auto [dataOffset, dataSize, encoding, rate, channels] = fields;
  // An offset below 24 would point inside the header itself. Only mono and stereo are taken.
  if (dataOffset < 24 || (channels != 1 && channels != 2))
    return false;

  // Starts as 8-bit signed PCM, which is encoding 2; the switch below changes only what differs.
  SampleDataFormat format(8, channels == 2 ? SampleChannelLayout::StereoInterleaved : SampleChannelLayout::Mono,
                          bigEndian ? SampleByteOrder::BigEndian : SampleByteOrder::LittleEndian,
                          SampleEncoding::SignedPcm);
  // storedBits is how many bits each value takes in the file, which can differ from the decoded
  // depth. μ-law (1) and A-law (27) store 8 bits but decode to 16.
  std::uint32_t storedBits = 8;
  switch (encoding) {
  case 1:
    format.bitDepth = 16;
    format.encoding = SampleEncoding::MuLaw;
    break;
  case 2: break;
  case 3: format.bitDepth = storedBits = 16; break;
  case 4: format.bitDepth = storedBits = 24; break;
  case 5: format.bitDepth = storedBits = 32; break;
  case 6:
    format.bitDepth = storedBits = 32;
    format.encoding = SampleEncoding::FloatPcm;
    break;
  case 7:
    format.bitDepth = storedBits = 64;
    format.encoding = SampleEncoding::FloatPcm;
    break;
  case 27:
    format.bitDepth = 16;
    format.encoding = SampleEncoding::ALaw;
    break;
  default: return false;
  }
  if (!file.length_is_at_least(dataOffset))
    return RefuseSampleFileCutBeforeData(slot, "AU");

  SampleFileTags tags;
  file.seek(24);
  // The annotation is the bytes from the end of the 24-byte header up to the data offset.
  const auto annotation = file.view_bytes(dataOffset - 24);
  ReadAnnotationTags(std::string(reinterpret_cast<const char*>(annotation.data()), annotation.size()), tags);

  file.seek(dataOffset);
  // A stated size gives the length even when the file ends before it, so that a cut file warns; an
  // unknown one promises nothing and takes what is there.
  const bool sizeUnknown = dataSize == 0xFFFFFFFF;
  const std::uint64_t bytes = sizeUnknown ? file.bytes_left() : dataSize;
  // For example, a data size of 1000 bytes of 16-bit stereo gives 8000 / 32 = 250 frames. The
  // result is capped so it fits the 32-bit length field.
  const std::uint64_t frames = std::min<std::uint64_t>(bytes * 8 / (std::uint64_t{storedBits} * channels), 0xFFFFFFFFu);
  // Only an unknown size is refused for holding no whole frame; a stated size of 0 goes on with an
  // empty sample.
  if (sizeUnknown && frames == 0)
    return false;
  // The sample is built beside the slot and only replaces it at CommitTo.
  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  sample.ResetForType(ModTypeNone);
  sample.m_length = static_cast<std::uint32_t>(frames);
  sample.m_c5Rate = rate;
  // The name is composed from the annotation tags and converted to the module's character set.
  imported.SetName(from_ustring(static_cast<CharEncoding>(m_modFormat.charset), ComposeSampleNameFromTags(tags)));
  if (allowNormalization)
    format = format.WithPeakNormalization();
  imported.Decode(format, file);
  // The sample is built with IT rules and then adapted to the module's own type.
  sample.AdaptToType(ModTypeIt, GetType());
  return imported.CommitTo(*this, slot);
}

bool CSoundFile::ImportCAFSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  file.seek(0);
  // Checks the "caff" magic and file version 1, then skips the 2-byte flags; a failed skip means
  // the file is too short.
  if (!file.read_magic("caff") || file.read_int_be<std::uint16_t>() != 1 || !file.skip(2))
    return false;
  const auto chunks = zrk::IO::ChunkCursor::read_chunks<zrk::IO::CafChunkHeader>(file, 1);

  FileReader desc = chunks.get_chunk("desc");
  if (!desc.can_read(32)) {
    // The description comes first: a file that ends before it, or inside it, was cut.
    const auto descHeader = chunks.get_header("desc");
    // The file counts as cut when it holds no chunks at all, or when the desc header states 32
    // bytes or more that the file does not hold. A desc that states fewer, or a missing desc among
    // other chunks, is plain rejection.
    const bool cut = chunks.empty() || (descHeader && descHeader->size() >= 32);
    return cut ? RefuseSampleFileCutBeforeData(slot, "CAF") : false;
  }
  // The sample rate is a big-endian IEEE double, so its 64 bits are read as an integer and copied
  // bit for bit.
  const std::uint64_t rateBits = desc.read_int_be<std::uint64_t>();
  double rate = 0;
  static_assert(sizeof(rate) == sizeof(rateBits));
  std::memcpy(&rate, &rateBits, sizeof(rate));
  const std::uint32_t formatId = desc.read_int_be<std::uint32_t>();
  const std::uint32_t flags = desc.read_int_be<std::uint32_t>();
  const std::uint32_t bytesPerPacket = desc.read_int_be<std::uint32_t>();
  const std::uint32_t framesPerPacket = desc.read_int_be<std::uint32_t>();
  const std::uint32_t channels = desc.read_int_be<std::uint32_t>();
  const std::uint32_t bitsPerChannel = desc.read_int_be<std::uint32_t>();
  // Flag bit 0 means float data; bit 1 means little-endian.
  const bool isFloat = (flags & 1) != 0;
  // Writing !(rate > 0) also rejects NaN. Only linear PCM with one frame per packet is taken.
  if (!(rate > 0) || (channels != 1 && channels != 2) || formatId != magic_be("lpcm") || framesPerPacket != 1 ||
      bytesPerPacket == 0 || bitsPerChannel == 0)
    return false;
  const double rounded = std::round(rate);
  // The comparison with 2^63 rejects infinity and NaN. The rounded rate must fit 1..2^32-1; for
  // example, 44100.4 gives 44100.
  if (!(rounded < 9223372036854775808.0) || rounded < 1 || rounded > 0xFFFFFFFFu)
    return false;
  // Float data must be 32 or 64 bits, exactly filling the packet; for example, 32-bit stereo needs
  // 8-byte packets.
  if (isFloat && ((bitsPerChannel != 32 && bitsPerChannel != 64) || bitsPerChannel * channels / 8 != bytesPerPacket))
    return false;
  // The decoded depth comes from the packet size, not bitsPerChannel. For example, 24 bits in
  // 4-byte containers decodes as 32-bit values.
  const std::uint32_t valueBytes = bytesPerPacket / channels;
  if (bytesPerPacket % channels != 0 ||
      (valueBytes != 1 && valueBytes != 2 && valueBytes != 3 && valueBytes != 4 && valueBytes != 8))
    return false;

  SampleDataFormat format(static_cast<std::uint8_t>(valueBytes * 8),
                          channels == 2 ? SampleChannelLayout::StereoInterleaved : SampleChannelLayout::Mono,
                          (flags & 2) ? SampleByteOrder::LittleEndian : SampleByteOrder::BigEndian,
                          isFloat ? SampleEncoding::FloatPcm : SampleEncoding::SignedPcm);
  if (allowNormalization)
    format = format.WithPeakNormalization();

  SampleFileTags tags;
  if (chunks.chunk_exists("info")) {
    FileReader info = chunks.get_chunk("info");
    // The info chunk holds a count, then NUL-terminated key and value pairs. Reading stops at the
    // count, at fewer than 2 bytes left, or at a string with no NUL. Empty keys or values are
    // dropped, and a later duplicate overwrites an earlier one.
    const std::uint32_t count = info.read_int_be<std::uint32_t>();
    std::map<std::string, std::string> entries;
    for (std::uint32_t i = 0; i < count && info.can_read(2); i++) {
      std::string key, value;
      if (!ReadNullTerminated(info, key) || !ReadNullTerminated(info, value))
        break;
      if (!key.empty() && !value.empty())
        entries[key] = value;
    }
    // Maps the info keys to tag fields; each value is read as UTF-8.
    const std::pair<const char*, zrk::ustring SampleFileTags::*> keys[] = {
        {"tempo", &SampleFileTags::tempo},
        {"artist", &SampleFileTags::artist},
        {"album", &SampleFileTags::album},
        {"track number", &SampleFileTags::trackNumber},
        {"year", &SampleFileTags::year},
        {"genre", &SampleFileTags::genre},
        {"title", &SampleFileTags::title},
        {"comments", &SampleFileTags::comments},
        {"encoding application", &SampleFileTags::encoder}};
    for (const auto& [key, field] : keys) {
      const auto found = entries.find(key);
      if (found != entries.end())
        tags.*field = to_ustring(CharEncoding::UTF8, found->second);
    }
  }

  // Every file of this format has a data chunk: without one, the file ended before it.
  const auto dataHeader = chunks.get_header("data");
  if (!dataHeader)
    return RefuseSampleFileCutBeforeData(slot, "CAF");
  FileReader data = chunks.get_chunk("data");
  // A negative stated size means the data chunk runs to the end of the file.
  const std::int64_t statedSize = dataHeader->size();
  // The data starts with a 4-byte edit count. When it cannot be skipped, a stated size of 0 to 3
  // still goes on with no bytes.
  if (!data.skip(4) && (statedSize < 0 || statedSize >= 4))  // edit count
    return RefuseSampleFileCutBeforeData(slot, "CAF");
  // A stated size gives the length even when the file ends before it, so that a cut file warns; a
  // negative one runs to the end of the file and takes what is there.
  const std::uint64_t bytes =
      statedSize < 0 ? data.bytes_left() : static_cast<std::uint64_t>(std::max<std::int64_t>(statedSize - 4, 0));
  // For example, 4000 bytes of 16-bit stereo in 4-byte packets gives 1000 frames.
  const std::uint64_t frames = bytes / bytesPerPacket * framesPerPacket;
  if (statedSize < 0 && frames == 0)
    return false;
  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  sample.ResetForType(ModTypeNone);
  sample.m_length = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu));
  sample.m_c5Rate = static_cast<std::uint32_t>(rounded);
  // Decodes from the data reader, which stands past the edit count.
  imported.Decode(format, data);
  imported.SetName(from_ustring(static_cast<CharEncoding>(m_modFormat.charset), ComposeSampleNameFromTags(tags)));
  sample.AdaptToType(ModTypeIt, GetType());
  return imported.CommitTo(*this, slot);
}

}  // namespace Korvane
