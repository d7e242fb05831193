// Chunked files: the chunk header forms of RIFF, IFF, AIFF, Wave64, CAF and the two-character
// form, and the cursor that turns a sequence of chunks into an index that loaders and sample
// importers query by id. Each header form fixes its id comparison and its rule for the data length.
#pragma once

#include "zrk/io_read/filereader.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zrk::IO {

// A four-character code as a little-endian or a big-endian read of its four bytes gives it.
constexpr std::uint32_t magic_le(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])) << 24);
}
constexpr std::uint32_t magic_be(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
constexpr std::uint16_t magic_le16(const char (&code)[3]) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(code[0]) | (static_cast<unsigned char>(code[1]) << 8));
}

namespace detail {

template <typename T, std::size_t N>
constexpr T load_le(const std::uint8_t (&bytes)[N]) {
  static_assert(sizeof(T) == N);
  T value = 0;
  for (std::size_t i = 0; i < N; ++i)
    value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  return value;
}

template <typename T, std::size_t N>
constexpr T load_be(const std::uint8_t (&bytes)[N]) {
  static_assert(sizeof(T) == N);
  T value = 0;
  for (std::size_t i = 0; i < N; ++i)
    value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * (N - 1 - i)));
  return value;
}

}  // namespace detail

// Four-character id, 32-bit little-endian length (RIFF: WAV, PSM, AM/J2B).
struct ChunkHeaderLE {
  using id_type = std::uint32_t;
  std::uint8_t id_bytes[4];
  std::uint8_t length_bytes[4];

  static constexpr id_type id_of(const char (&code)[5]) { return magic_le(code); }
  id_type id() const { return detail::load_le<std::uint32_t>(id_bytes); }
  std::uint32_t length() const { return detail::load_le<std::uint32_t>(length_bytes); }
  pos_type data_length() const { return length(); }
};
static_assert(sizeof(ChunkHeaderLE) == 8);

// Four-character id, 32-bit big-endian length (AIFF, DBM, DTM). The id is byte-swapped before it
// is compared, so that it still spells its code in file order.
struct ChunkHeaderBE {
  using id_type = std::uint32_t;
  std::uint8_t id_bytes[4];
  std::uint8_t length_bytes[4];

  static constexpr id_type id_of(const char (&code)[5]) { return magic_be(code); }
  id_type id() const { return detail::load_be<std::uint32_t>(id_bytes); }
  std::uint32_t length() const { return detail::load_be<std::uint32_t>(length_bytes); }
  pos_type data_length() const { return length(); }
};
static_assert(sizeof(ChunkHeaderBE) == 8);

// IFF sample files: a length of 0 means the chunk runs to the end of the file.
struct ChunkHeaderBEZeroIsRest : ChunkHeaderBE {
  pos_type data_length() const { return length() ? length() : 0xFFFFFFFFu; }
};
static_assert(sizeof(ChunkHeaderBEZeroIsRest) == 8);

// GT2: the length counts the 8 header bytes as well.
struct ChunkHeaderBEIncludingHeader : ChunkHeaderBE {
  pos_type data_length() const { return length() >= 8 ? length() - 8 : 0; }
};
static_assert(sizeof(ChunkHeaderBEIncludingHeader) == 8);

// Wave64: a GUID id and a 64-bit little-endian length that counts the 24 header bytes.
struct Wave64ChunkHeader {
  using id_type = std::array<std::uint8_t, 16>;
  std::uint8_t guid[16];
  std::uint8_t length_bytes[8];

  id_type id() const {
    id_type result;
    for (std::size_t i = 0; i < result.size(); ++i)
      result[i] = guid[i];
    return result;
  }
  std::uint64_t length() const { return detail::load_le<std::uint64_t>(length_bytes); }
  // A length too large for a 32-bit file takes the rest of the data.
  pos_type data_length() const {
    if (length() < 24)
      return 0;
    const std::uint64_t size = length() - 24;
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<pos_type>(size);
  }
};
static_assert(sizeof(Wave64ChunkHeader) == 24);

// MDL: a two-character id read as a 16-bit little-endian number and a 32-bit little-endian length.
struct ChunkHeaderShortId {
  using id_type = std::uint16_t;
  std::uint8_t id_bytes[2];
  std::uint8_t length_bytes[4];

  static constexpr id_type id_of(const char (&code)[3]) { return magic_le16(code); }
  id_type id() const { return detail::load_le<std::uint16_t>(id_bytes); }
  std::uint32_t length() const { return detail::load_le<std::uint32_t>(length_bytes); }
  pos_type data_length() const { return length(); }
};
static_assert(sizeof(ChunkHeaderShortId) == 6);

// CAF: a big-endian four-character type and a signed 64-bit big-endian size. The importer judges
// the size itself; as a data length, -1 (audio data to the end) and sizes beyond 32 bits take the
// rest of the file.
struct CafChunkHeader {
  using id_type = std::uint32_t;
  std::uint8_t type_bytes[4];
  std::uint8_t size_bytes[8];

  static constexpr id_type id_of(const char (&code)[5]) { return magic_be(code); }
  id_type id() const { return detail::load_be<std::uint32_t>(type_bytes); }
  std::int64_t size() const { return static_cast<std::int64_t>(detail::load_be<std::uint64_t>(size_bytes)); }
  pos_type data_length() const {
    const std::int64_t bytes = size();
    return (bytes < 0 || bytes > 0xFFFFFFFF) ? 0xFFFFFFFFu : static_cast<pos_type>(bytes);
  }
};
static_assert(sizeof(CafChunkHeader) == 12);

template <typename H>
concept chunk_header = file_record<H> && std::equality_comparable<typename H::id_type> && requires(const H& h) {
  { h.id() } -> std::same_as<typename H::id_type>;
  { h.data_length() } -> std::same_as<pos_type>;
};

template <chunk_header H>
struct ChunkEntry {
  H header;
  FileReader data;  // over the chunk's data, sharing the file's source
};

// The chunks of a file in file order, looked up by id.
template <chunk_header H>
class ChunkIndex {
public:
  using id_type = typename H::id_type;
  using entry_type = ChunkEntry<H>;

  void add(entry_type entry) { m_entries.push_back(std::move(entry)); }

  std::size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  const entry_type& operator[](std::size_t i) const { return m_entries[i]; }
  auto begin() const { return m_entries.begin(); }
  auto end() const { return m_entries.end(); }

  // A copy of the first chunk's data reader with this id, or an empty reader.
  FileReader get_chunk(const id_type& id) const {
    for (const auto& entry : m_entries) {
      if (entry.header.id() == id)
        return entry.data;
    }
    return FileReader();
  }
  std::vector<FileReader> get_all_chunks(const id_type& id) const {
    std::vector<FileReader> result;
    for (const auto& entry : m_entries) {
      if (entry.header.id() == id)
        result.push_back(entry.data);
    }
    return result;
  }
  bool chunk_exists(const id_type& id) const {
    for (const auto& entry : m_entries) {
      if (entry.header.id() == id)
        return true;
    }
    return false;
  }

  // The same by the code as it is spelled in the file ("fmt ", "BODY", "IN").
  template <std::size_t N>
  requires requires(const char (&code)[N]) { H::id_of(code); }
  FileReader get_chunk(const char (&code)[N]) const { return get_chunk(H::id_of(code)); }
  template <std::size_t N>
  requires requires(const char (&code)[N]) { H::id_of(code); }
  std::vector<FileReader> get_all_chunks(const char (&code)[N]) const { return get_all_chunks(H::id_of(code)); }
  template <std::size_t N>
  requires requires(const char (&code)[N]) { H::id_of(code); }
  bool chunk_exists(const char (&code)[N]) const { return chunk_exists(H::id_of(code)); }

private:
  std::vector<entry_type> m_entries;
};

using RiffChunkHeader = ChunkHeaderLE;
using RiffChunkEntry = ChunkEntry<RiffChunkHeader>;
using RiffChunkList = ChunkIndex<RiffChunkHeader>;

struct ChunkCursor {
  // The data length of the header forms whose length says "up to the end of the file".
  static constexpr pos_type kRestOfFile = 0xFFFFFFFFu;

  // Reads one chunk at the file's position and moves past it and its padding. When no whole
  // header is left the entry is all zero with an empty reader and nothing moves.
  template <chunk_header H>
  static ChunkEntry<H> read_next_chunk(FileReader& file, pos_type alignment) {
    ChunkEntry<H> entry{};
    if (!file.read_struct(entry.header))
      return entry;
    const pos_type length = entry.header.data_length();
    if (length == kRestOfFile) {
      // "The rest of the file" promises no particular amount of data.
      entry.data = file.get_chunk(length);
      file.skip_optional(length);
      return entry;
    }
    entry.data = file.read_chunk(length);
    if (alignment > 1 && length % alignment != 0)
      file.skip_optional(alignment - length % alignment);  // a pad missing at the end is no damage
    return entry;
  }

  // Reads chunks while a whole header is left; shorter trailing bytes are ignored.
  template <chunk_header H>
  static ChunkIndex<H> read_chunks(FileReader& file, pos_type alignment) {
    ChunkIndex<H> index;
    while (file.can_read(sizeof(H)))
      index.add(read_next_chunk<H>(file, alignment));
    return index;
  }

  // As above, ending after the chunk that carries the stop id.
  template <chunk_header H>
  static ChunkIndex<H> read_chunks(FileReader& file, pos_type alignment, const typename H::id_type& stop_id) {
    ChunkIndex<H> index;
    while (file.can_read(sizeof(H))) {
      auto entry = read_next_chunk<H>(file, alignment);
      const bool stop = entry.header.id() == stop_id;
      index.add(std::move(entry));
      if (stop)
        break;
    }
    return index;
  }
};

}  // namespace zrk::IO
