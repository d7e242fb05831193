// The file reader cursors: `FileReader`, through which every loader, codec and unpacker reads a
// file, and `MemoryReader`, the light cursor that format probes get over the head of a file.
// Nothing here throws: a read that finds too few bytes returns 0, false or a shorter result and a
// typed read then leaves the position where it was. Reads, skips and seeks of data that come up
// short tell the source how far they wanted to go, so that a file cut short is not taken for a whole
// one; looking for data (magics, `can_read`, `peek_raw`, cutting a chunk) tells it nothing.
#pragma once

#include "zrk/io/io.hpp"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zrk::IO {

// Element types that can stand for a byte of file data (char, unsigned char, std::byte, ...).
template <typename T>
concept byte_like = sizeof(T) == 1 && std::is_trivially_copyable_v<T> && !std::is_same_v<std::remove_cv_t<T>, bool>;

// Integers that the typed reads assemble from bytes.
template <typename T>
concept file_integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8;

// Fixed records that are copied byte for byte out of a file.
template <typename T>
concept file_record = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_const_v<T>;

// A writable contiguous buffer of bytes (array, std::array, vector, span).
template <typename R>
concept writable_byte_range = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    byte_like<std::remove_reference_t<std::ranges::range_reference_t<R>>> &&
    !std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

// A block of bytes that a reader can be made over: a span, or a container or array that is not
// a temporary (the block must outlive the reader).
template <typename R>
concept byte_block = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    std::ranges::borrowed_range<R> && byte_like<std::ranges::range_value_t<R>>;

namespace detail {

template <byte_block R>
const_byte_span as_const_byte_span(R&& range) {
  return const_byte_span(reinterpret_cast<const std::byte*>(std::ranges::data(range)), std::ranges::size(range));
}

template <writable_byte_range R>
byte_span as_byte_span(R&& range) {
  return byte_span(reinterpret_cast<std::byte*>(std::ranges::data(range)), std::ranges::size(range));
}

// Counts and positions are taken as 64-bit so that a loader's 64-bit size arithmetic is never cut
// short on the way in; anything beyond 32 bits lies outside every source.
constexpr bool fits_position(std::uint64_t value) { return value <= std::numeric_limits<pos_type>::max(); }
constexpr pos_type saturate_position(std::uint64_t value) {
  return fits_position(value) ? static_cast<pos_type>(value) : std::numeric_limits<pos_type>::max();
}

template <file_integer T>
T decode_le(const std::byte* bytes) {
  using U = std::make_unsigned_t<T>;
  U value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<U>(static_cast<U>(bytes[i]) << (8 * i));
  return static_cast<T>(value);
}

template <file_integer T>
T decode_be(const std::byte* bytes) {
  using U = std::make_unsigned_t<T>;
  U value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<U>(static_cast<U>(bytes[i]) << (8 * (sizeof(T) - 1 - i)));
  return static_cast<T>(value);
}

// A magic literal must end in its NUL and hold no other NUL; only the characters before the
// NUL are compared.
template <std::size_t N>
void check_magic_literal(const char (&magic)[N]) {
  static_assert(N >= 2, "a magic needs at least one character");
  assert(magic[N - 1] == '\0');
  for (std::size_t i = 0; i + 1 < N; ++i)
    assert(magic[i] != '\0');
  (void)magic;
}

template <std::size_t N>
bool magic_matches(const char (&magic)[N], const std::byte* bytes) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (static_cast<unsigned char>(magic[i]) != static_cast<unsigned char>(bytes[i]))
      return false;
  }
  return true;
}

}  // namespace detail

class FileReader {
public:
  using filename_type = std::string;
  using filename_ptr = std::shared_ptr<const filename_type>;

  // Bytes at the cursor, pointing into the source when it holds its data in memory and into an
  // owned copy otherwise.
  class byte_view {
  public:
    pos_type size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const std::byte* data() const;
    const_byte_span span() const { return const_byte_span(data(), m_size); }
    const std::byte* begin() const { return data(); }
    const std::byte* end() const { return data() + m_size; }

  private:
    friend class FileReader;
    pos_type m_size = 0;
    const std::byte* m_pointer = nullptr;
    std::vector<std::byte> m_owned;
  };

  // An empty reader over a dummy source: length 0, not valid.
  FileReader();
  // A reader over a memory block that must outlive it and every reader cut from it.
  explicit FileReader(const_byte_span data, filename_type filename = {});
  template <byte_block R>
  explicit FileReader(R&& data, filename_type filename = {})
      : FileReader(detail::as_const_byte_span(data), std::move(filename)) {}
  FileReader(const void* data, std::size_t size, filename_type filename = {});
  // A reader over any source, as the library interface builds them over its streams.
  explicit FileReader(file_data_ptr source, filename_ptr filename = {});

  FileReader(const FileReader&) = default;
  FileReader(FileReader&&) noexcept = default;
  FileReader& operator=(const FileReader&) = default;
  FileReader& operator=(FileReader&&) noexcept = default;
  ~FileReader() = default;

  // Queries; none of them moves.
  pos_type length() const { return m_source->length(); }
  pos_type position() const { return m_pos; }
  pos_type bytes_left() const;
  bool is_valid() const { return m_source->is_valid(); }
  bool length_is_at_least(std::uint64_t count) const;
  bool can_read(std::uint64_t count) const;
  // As can_read, for the next of the records that the file's header counts: when they are not all
  // there, the file was cut, and the source is told so.
  bool can_read_declared(std::uint64_t count) const { return can_read_wanted(count); }
  const filename_ptr& filename() const { return m_filename; }
  const file_data_ptr& source() const { return m_source; }

  // Seeking back always succeeds; seeking forward needs the source to hold every byte before p.
  bool seek(std::uint64_t pos);
  // Advances by count when that many bytes are there, else moves to the end and returns false.
  bool skip(std::uint64_t count);
  // As skip, for bytes that a file may leave out (padding after its last chunk).
  bool skip_optional(std::uint64_t count);
  void skip_void(std::uint64_t count) { skip(count); }

  // Copy up to dst.size() bytes; read_raw advances by what it copied.
  byte_span read_raw(byte_span dst);
  byte_span peek_raw(byte_span dst) const { return m_source->read_at(m_pos, dst); }
  template <writable_byte_range R>
  auto read_raw(R&& dst) {
    return narrow_span<R>(read_raw(detail::as_byte_span(dst)));
  }
  template <writable_byte_range R>
  auto peek_raw(R&& dst) const {
    return narrow_span<R>(peek_raw(detail::as_byte_span(dst)));
  }

  // Typed reads consume a value whole or not at all: too few bytes give 0 and no move.
  template <file_integer T>
  T read_int_le() {
    std::array<std::byte, sizeof(T)> bytes;
    if (!read_whole(byte_span(bytes)))
      return 0;
    return detail::decode_le<T>(bytes.data());
  }

  template <file_integer T>
  T read_int_be() {
    std::array<std::byte, sizeof(T)> bytes;
    if (!read_whole(byte_span(bytes)))
      return 0;
    return detail::decode_be<T>(bytes.data());
  }

  std::uint32_t read_uint24_le();

  // A little-endian value stored in `size` bytes (size <= sizeof(T)); a signed T is sign-extended
  // from the top bit of the last byte.
  template <file_integer T>
  T read_sized_int_le(std::uint64_t size) {
    assert(sizeof(T) >= size);
    if (size == 0 || !can_read_wanted(size))
      return 0;
    using U = std::make_unsigned_t<T>;
    U value = 0;
    std::uint8_t last = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      std::uint8_t byte;
      if (i < size)
        byte = last = read_int_le<std::uint8_t>();
      else
        byte = (std::is_signed_v<T> && (last & 0x80)) ? 0xFF : 0x00;
      value |= static_cast<U>(static_cast<U>(byte) << (8 * i));
    }
    return static_cast<T>(value);
  }

  // A little-endian value whose stored width may exceed the type: the high-order bytes that do
  // not fit are skipped.
  template <file_integer T>
  T read_truncated_int_le(std::uint64_t size) {
    if (size == 0 || !can_read_wanted(size))
      return 0;
    if (size <= sizeof(T))
      return read_sized_int_le<T>(size);
    const T value = read_int_le<T>();
    skip(size - sizeof(T));
    return value;
  }

  // Reads a plain record or number; on a short read the target keeps whatever bytes arrived.
  template <file_record T>
  bool read(T& target) {
    return read_whole(byte_span(reinterpret_cast<std::byte*>(std::addressof(target)), sizeof(T)));
  }

  // As `read`, but a short read leaves the whole record zeroed.
  template <file_record T>
  bool read_struct(T& target) {
    if (read(target))
      return true;
    std::memset(static_cast<void*>(std::addressof(target)), 0, sizeof(T));
    return false;
  }

  // For a record cut short by the end of its chunk: keeps the bytes that are there, zeroes only the
  // missing tail and moves past what was read. True when the whole record was there.
  template <file_record T>
  bool read_struct_partial(T& target) {
    auto* bytes = reinterpret_cast<std::byte*>(std::addressof(target));
    const std::size_t filled = peek_raw(byte_span(bytes, sizeof(T))).size();
    std::memset(static_cast<void*>(bytes + filled), 0, sizeof(T) - filled);
    if (filled != sizeof(T))
      note_wanted(sizeof(T));
    skip(filled);
    return filled == sizeof(T);
  }

  // Advances past the literal's characters (without its NUL) when the data match them exactly.
  template <std::size_t N>
  bool read_magic(const char (&magic)[N]) {
    detail::check_magic_literal(magic);
    std::array<std::byte, N - 1> bytes;
    if (peek_raw(byte_span(bytes)).size() != N - 1 || !detail::magic_matches(magic, bytes.data()))
      return false;
    skip(N - 1);
    return true;
  }

  // Tells the source that the file describes data up to `end`, counted from the reader's start (a
  // form length, or records that a header counts and the file lacks): a shorter file was cut.
  void note_described_end(std::uint64_t end) const {
    if (end > length())
      m_source->note_wanted_end(end);
  }
  // The same for `count` bytes the file describes beyond its end (records that it counts and lacks);
  // 0 tells nothing.
  void note_absent_bytes(std::uint64_t count) const { note_described_end(std::uint64_t{length()} + count); }

  // A view of min(count, bytes left) bytes at the cursor, skipped afterwards when asked.
  byte_view view_bytes(std::uint64_t count, bool advance = false);
  byte_view view_bytes();

  // Sub-readers over min(count, bytes readable) bytes of the same source, position 0, no file
  // name; an empty reader when nothing is readable there. No bytes are copied.
  FileReader get_chunk(std::uint64_t count) const { return get_chunk_at(m_pos, count); }
  FileReader get_chunk_at(std::uint64_t pos, std::uint64_t count) const;
  // As get_chunk, and moves past the chunk (to the end when it is truncated).
  FileReader read_chunk(std::uint64_t count);

protected:
  // Tells the source that `count` bytes at the position were wanted as data and did not all arrive.
  void note_wanted(std::uint64_t count) const;

private:
  // Fills dst whole and moves past it, or leaves the position and returns false.
  bool read_whole(byte_span dst);
  // can_read for bytes that are wanted as data.
  bool can_read_wanted(std::uint64_t count) const;

  template <typename R>
  static auto narrow_span(byte_span filled) {
    using B = std::remove_reference_t<std::ranges::range_reference_t<R>>;
    return std::span<B>(reinterpret_cast<B*>(filled.data()), filled.size());
  }

  file_data_ptr m_source;
  pos_type m_pos = 0;
  // Declared last so that it is released before the source.
  filename_ptr m_filename;
};

// While one lives, what is read through the reader's data is optional: a whole file may lack it
// (blocks that only some writers add, the trailing instruments that no pattern plays and that some
// writers leave out), so reading past the end there is no sign of damage.
class OptionalData {
public:
  explicit OptionalData(const FileReader& file) : m_source(file.source()) { m_source->begin_optional(); }
  ~OptionalData() { m_source->end_optional(); }
  OptionalData(const OptionalData&) = delete;
  OptionalData& operator=(const OptionalData&) = delete;

private:
  file_data_ptr m_source;
};

// The probe cursor: a memory block held by value, owned by the caller, and a position. It answers
// from the block size directly, with the same rules as `FileReader`.
class MemoryReader {
public:
  MemoryReader() = default;
  explicit MemoryReader(const_byte_span data) : m_data(data) {}
  template <byte_block R>
  explicit MemoryReader(R&& data) : m_data(detail::as_const_byte_span(data)) {}
  MemoryReader(const void* data, std::size_t size)
      : m_data(const_byte_span(static_cast<const std::byte*>(data), data ? size : 0)) {}

  pos_type length() const { return m_data.length(); }
  pos_type position() const { return m_pos; }
  pos_type bytes_left() const { return length() - m_pos; }
  bool is_valid() const { return m_data.is_valid(); }
  bool can_read(std::uint64_t count) const {
    return detail::fits_position(count) && IFileData::can_read_within(length(), m_pos, static_cast<pos_type>(count));
  }

  bool seek(std::uint64_t pos);
  // The skip of this cursor: forward by count when that many bytes are there, else to the end.
  bool seek_relative(std::uint64_t count);
  void skip_void(std::uint64_t count) { seek_relative(count); }

  byte_span peek_raw(byte_span dst) const { return m_data.read_at(m_pos, dst); }
  template <writable_byte_range R>
  auto peek_raw(R&& dst) const {
    using B = std::remove_reference_t<std::ranges::range_reference_t<R>>;
    const byte_span filled = peek_raw(detail::as_byte_span(dst));
    return std::span<B>(reinterpret_cast<B*>(filled.data()), filled.size());
  }

  template <file_integer T>
  T read_int_le() {
    std::array<std::byte, sizeof(T)> bytes;
    if (peek_raw(byte_span(bytes)).size() != sizeof(T))
      return 0;
    m_pos += sizeof(T);
    return detail::decode_le<T>(bytes.data());
  }

  template <std::size_t N>
  bool read_magic(const char (&magic)[N]) {
    detail::check_magic_literal(magic);
    std::array<std::byte, N - 1> bytes;
    if (peek_raw(byte_span(bytes)).size() != N - 1 || !detail::magic_matches(magic, bytes.data()))
      return false;
    m_pos += N - 1;
    return true;
  }

  // Reads a plain record; on a short read the target keeps whatever bytes arrived.
  template <file_record T>
  bool read(T& target) {
    const byte_span dst(reinterpret_cast<std::byte*>(std::addressof(target)), sizeof(T));
    if (peek_raw(dst).size() != sizeof(T))
      return false;
    m_pos += sizeof(T);
    return true;
  }

  // As `read`, but a short read leaves the whole record zeroed; the probe then answers that it
  // needs more data.
  template <file_record T>
  bool read_struct(T& target) {
    if (read(target))
      return true;
    std::memset(static_cast<void*>(std::addressof(target)), 0, sizeof(T));
    return false;
  }

private:
  FileDataMemory m_data;
  pos_type m_pos = 0;
};

}  // namespace zrk::IO
