// Chunked files: the chunk header forms of RIFF, IFF, AIFF, Wave64, CAF and the two-character
// form, and the cursor that turns a sequence of chunks into an index that loaders and sample
// importers query by id. Each header form fixes its id comparison and its rule for the data length.
#pragma once

#include "zrk/io_read/filereader.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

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

// MUS: the length counts the 8 header bytes as well.
struct ChunkHeaderLEIncludingHeader : ChunkHeaderLE {
  pos_type data_length() const { return length() >= 8 ? length() - 8 : 0; }
};
static_assert(sizeof(ChunkHeaderLEIncludingHeader) == 8);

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

template <chunk_header H>
class ChunkIndex;

// The data readers of the chunks of one id, in file order, made as they are reached: a file of
// millions of chunks that all carry the id costs no list of readers. It refers to its index, which
// must outlive it.
template <chunk_header H>
class ChunkMatches {
public:
  using id_type = typename H::id_type;

  class iterator {
  public:
    using value_type = FileReader;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    FileReader operator*() const { return m_index->data_of(m_at); }
    iterator& operator++() {
      m_at = m_index->next_match(m_at + 1, m_id);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return m_at == other.m_at; }

  private:
    friend class ChunkMatches;
    iterator(const ChunkIndex<H>* index, id_type id, std::size_t at) : m_index(index), m_id(id), m_at(at) {}
    const ChunkIndex<H>* m_index = nullptr;
    id_type m_id{};
    std::size_t m_at = 0;
  };

  iterator begin() const { return iterator(m_index, m_id, m_index->next_match(0, m_id)); }
  iterator end() const { return iterator(m_index, m_id, m_index->size()); }
  bool empty() const { return begin() == end(); }
  // Counts the matches (one pass over the index).
  std::size_t size() const {
    std::size_t count = 0;
    for (auto it = begin(); it != end(); ++it)
      ++count;
    return count;
  }

private:
  friend class ChunkIndex<H>;
  ChunkMatches(const ChunkIndex<H>& index, id_type id) : m_index(&index), m_id(id) {}
  const ChunkIndex<H>* m_index;
  id_type m_id;
};

// The chunks of a file in file order, looked up by id. Each entry keeps its header and where its
// data lies, so the index takes a small multiple of the bytes its headers take in the file (twice
// them for 8-byte headers; the entries grow in blocks, never copied to a larger array); the data
// readers are made when an entry is handed out.
template <chunk_header H>
class ChunkIndex {
public:
  using id_type = typename H::id_type;
  using entry_type = ChunkEntry<H>;

  class iterator {
  public:
    using value_type = entry_type;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    entry_type operator*() const { return (*m_index)[m_at]; }
    iterator& operator++() {
      ++m_at;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++m_at;
      return before;
    }
    bool operator==(const iterator& other) const { return m_at == other.m_at; }

  private:
    friend class ChunkIndex;
    iterator(const ChunkIndex* index, std::size_t at) : m_index(index), m_at(at) {}
    const ChunkIndex* m_index = nullptr;
    std::size_t m_at = 0;
  };

  ChunkIndex() = default;
  // An index over chunks of `file` (the reader the cursor walks), none added yet.
  explicit ChunkIndex(const FileReader& file) : m_file(file) {}

  // A chunk whose header was read from the file and whose data are the `length` bytes at `start`.
  void add(const H& header, pos_type start, pos_type length) { m_entries.push_back({header, start, length}); }

  std::size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  entry_type operator[](std::size_t i) const { return {m_entries[i].header, data_of(i)}; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

  // A copy of the first chunk's data reader with this id, or an empty reader.
  FileReader get_chunk(const id_type& id) const {
    const std::size_t at = next_match(0, id);
    return at < size() ? data_of(at) : FileReader();
  }
  // As get_chunk, for a chunk that the file's own header says is there with at least `least` bytes
  // of data. A file that lacks it ends before it: its header and those bytes are wanted past the end,
  // after those of the declared chunks already found missing, so that the cut file warns.
  FileReader get_declared_chunk(const id_type& id, std::uint64_t least) const {
    const std::size_t at = next_match(0, id);
    if (at < size())
      return data_of(at);
    if (least != 0) {
      m_absent_bytes += sizeof(H) + least;
      m_file.note_absent_bytes(m_absent_bytes);
    }
    return FileReader();
  }
  // The data readers of every chunk with this id, in file order; the index must outlive the result.
  ChunkMatches<H> get_all_chunks(const id_type& id) const& { return ChunkMatches<H>(*this, id); }
  ChunkMatches<H> get_all_chunks(const id_type& id) const&& = delete;
  bool chunk_exists(const id_type& id) const { return next_match(0, id) < size(); }
  // The header of the first chunk with this id as the file wrote it: its size tells how much data the
  // chunk should hold, where the data reader holds only what the file has left.
  std::optional<H> get_header(const id_type& id) const {
    const std::size_t at = next_match(0, id);
    return at < size() ? std::optional<H>(m_entries[at].header) : std::nullopt;
  }

  // Whether the file ends inside the data of its last chunk, whose header states more bytes than are
  // left: a sign of a file cut short. A length that means "the rest of the file" states no amount.
  bool ends_inside_last_chunk() const {
    if (m_entries.empty())
      return false;
    const pos_type stated = m_entries.back().header.data_length();
    return stated != 0xFFFFFFFFu && m_entries.back().length < stated;
  }

  // The same by the code as it is spelled in the file ("fmt ", "BODY", "IN").
  template <std::size_t N>
  requires requires(const char (&code)[N]) { H::id_of(code); }
  FileReader get_chunk(const char (&code)[N]) const { return get_chunk(H::id_of(code)); }
  template <std::size_t N>
  requires requires(const char (&code)[N]) { H::id_of(code); }
  FileReader get_declared_chunk(const char (&code)[N], std::uint64_t least) const {
    return get_declared_chunk(H::id_of(code), least);
  }
  template <std::size_t N>
  requires requires(const char (&code)[N]) { H::id_of(code); }
  ChunkMatches<H> get_all_chunks(const char (&code)[N]) const& { return get_all_chunks(H::id_of(code)); }
  template <std::size_t N>
  requires requires(const char (&code)[N]) { H::id_of(code); }
  ChunkMatches<H> get_all_chunks(const char (&code)[N]) const&& = delete;
  template <std::size_t N>
  requires requires(const char (&code)[N]) { H::id_of(code); }
  bool chunk_exists(const char (&code)[N]) const { return chunk_exists(H::id_of(code)); }
  template <std::size_t N>
  requires requires(const char (&code)[N]) { H::id_of(code); }
  std::optional<H> get_header(const char (&code)[N]) const { return get_header(H::id_of(code)); }

private:
  friend class ChunkMatches<H>;

  struct Entry {
    H header;
    pos_type start;
    pos_type length;
  };

  // The first entry at or after `from` with this id, or size().
  std::size_t next_match(std::size_t from, const id_type& id) const {
    while (from < m_entries.size() && !(m_entries[from].header.id() == id))
      ++from;
    return from;
  }
  // The same reader that reading the chunk gave: an empty one for no data.
  FileReader data_of(std::size_t i) const { return m_file.get_chunk_at(m_entries[i].start, m_entries[i].length); }

  FileReader m_file;
  std::deque<Entry> m_entries;
  mutable std::uint64_t m_absent_bytes = 0;  // of the declared chunks the file lacks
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
    pos_type start = 0, length = 0;
    if (read_header_and_skip(file, alignment, entry.header, start, length))
      entry.data = file.get_chunk_at(start, length);
    return entry;
  }

  // Reads chunks while a whole header is left; shorter trailing bytes are ignored.
  template <chunk_header H>
  static ChunkIndex<H> read_chunks(FileReader& file, pos_type alignment) {
    ChunkIndex<H> index(file);
    H header;
    pos_type start = 0, length = 0;
    while (file.can_read(sizeof(H)) && read_header_and_skip(file, alignment, header, start, length))
      index.add(header, start, length);
    return index;
  }

  // As above, ending after the chunk that carries the stop id.
  template <chunk_header H>
  static ChunkIndex<H> read_chunks(FileReader& file, pos_type alignment, const typename H::id_type& stop_id) {
    ChunkIndex<H> index(file);
    H header;
    pos_type start = 0, length = 0;
    while (file.can_read(sizeof(H)) && read_header_and_skip(file, alignment, header, start, length)) {
      index.add(header, start, length);
      if (header.id() == stop_id)
        break;
    }
    return index;
  }

private:
  // Reads a header and moves past the chunk's data and padding; `start` and `length` say where its
  // data lie (the length cut to what the file holds). False, with nothing moved, without a header.
  template <chunk_header H>
  static bool read_header_and_skip(FileReader& file, pos_type alignment, H& header, pos_type& start, pos_type& length) {
    if (!file.read_struct(header))
      return false;
    const pos_type stated = header.data_length();
    start = file.position();
    // A chunk the file holds in part lacks data; "the rest of the file" promises no amount.
    if (stated == kRestOfFile)
      file.skip_optional(stated);
    else
      file.skip(stated);
    length = file.source()->readable_length_at(start, stated);
    if (alignment > 1 && stated % alignment != 0)
      file.skip_optional(alignment - stated % alignment);  // a pad missing at the end is no damage
    return true;
  }
};

}  // namespace zrk::IO
