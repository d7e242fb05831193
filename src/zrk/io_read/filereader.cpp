// The file reader cursors: construction, movement, raw reads, byte views and chunk sub-readers.
#include "zrk/io_read/filereader.hpp"

#include <limits>
#include <utility>

namespace zrk::IO {

namespace {

// An empty name gives a null pointer rather than a shared empty string; any other name is moved
// into one shared const string that copies of the reader share.
FileReader::filename_ptr make_filename(FileReader::filename_type&& filename) {
  if (filename.empty())
    return {};
  return std::make_shared<const FileReader::filename_type>(std::move(filename));
}

}  // namespace

// A view over a source that pins its memory points into it, and any other view points into its own
// copy; with neither set, as for a zero-byte copy, the data pointer is null.
const std::byte* FileReader::byte_view::data() const {
  if (m_pointer)
    return m_pointer;
  if (!m_owned.empty())
    return m_owned.data();
  return nullptr;
}

// Every reader holds a source, a dummy one at least, so the members dereference m_source without
// checking it.
FileReader::FileReader() : m_source(std::make_shared<FileDataDummy>()) {}

FileReader::FileReader(const_byte_span data, filename_type filename)
    : m_source(std::make_shared<FileDataMemory>(data)), m_filename(make_filename(std::move(filename))) {}

// A null pointer makes an empty block whatever size is given.
FileReader::FileReader(const void* data, std::size_t size, filename_type filename)
    : FileReader(const_byte_span(static_cast<const std::byte*>(data), data ? size : 0), std::move(filename)) {}

// A null source is replaced by a dummy one, keeping the rule that m_source is never null.
FileReader::FileReader(file_data_ptr source, filename_ptr filename)
    : m_source(source ? std::move(source) : std::make_shared<FileDataDummy>()), m_filename(std::move(filename)) {}

// The position can lie past the length, so the difference is clamped to 0 instead of wrapping.
pos_type FileReader::bytes_left() const {
  const pos_type total = length();
  return total > m_pos ? total - m_pos : 0;
}

bool FileReader::length_is_at_least(std::uint64_t count) const {
  return detail::fits_position(count) && m_source->can_read_at(0, static_cast<pos_type>(count));
}

bool FileReader::can_read(std::uint64_t count) const {
  return detail::fits_position(count) && m_source->can_read_at(m_pos, static_cast<pos_type>(count));
}

void FileReader::note_wanted(std::uint64_t count) const {
  // The wanted end saturates: at position 10, a count of the largest 64-bit value exceeds the room
  // left, so the largest value is noted instead of a sum that wraps.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - m_pos;
  m_source->note_wanted_end(count > room ? std::numeric_limits<std::uint64_t>::max() : m_pos + count);
}

bool FileReader::can_read_wanted(std::uint64_t count) const {
  if (can_read(count))
    return true;
  note_wanted(count);
  return false;
}

bool FileReader::read_whole(byte_span dst) {
  // The bytes are peeked first, so a short read leaves the position where it was.
  if (peek_raw(dst).size() != dst.size()) {
    note_wanted(dst.size());
    return false;
  }
  m_pos += static_cast<pos_type>(dst.size());
  return true;
}

// Going back needs no check. Going forward to pos needs the first pos bytes: on a 100-byte file
// seek(100) succeeds at the end and seek(101) fails and notes 101 as wanted.
bool FileReader::seek(std::uint64_t pos) {
  if (pos <= m_pos) {
    m_pos = static_cast<pos_type>(pos);
    return true;
  }
  if (!length_is_at_least(pos)) {
    m_source->note_wanted_end(pos);
    return false;
  }
  m_pos = static_cast<pos_type>(pos);
  return true;
}

// Unlike skip_optional, a short skip tells the source that data were wanted.
bool FileReader::skip(std::uint64_t count) {
  if (can_read_wanted(count)) {
    m_pos += static_cast<pos_type>(count);
    return true;
  }
  m_pos = length();
  return false;
}

bool FileReader::skip_optional(std::uint64_t count) {
  if (can_read(count)) {
    m_pos += static_cast<pos_type>(count);
    return true;
  }
  m_pos = length();
  return false;
}

byte_span FileReader::read_raw(byte_span dst) {
  const byte_span filled = m_source->read_at(m_pos, dst);
  if (filled.size() != dst.size())
    note_wanted(dst.size());
  // Only the bytes that arrived are passed, though the whole count was noted as wanted.
  m_pos += static_cast<pos_type>(filled.size());
  return filled;
}

std::uint32_t FileReader::read_uint24_le() {
  std::array<std::byte, 3> bytes;
  if (!read_whole(byte_span(bytes)))
    return 0;
  return std::to_integer<std::uint32_t>(bytes[0]) | (std::to_integer<std::uint32_t>(bytes[1]) << 8) |
         (std::to_integer<std::uint32_t>(bytes[2]) << 16);
}

FileReader::byte_view FileReader::view_bytes(std::uint64_t count, bool advance) {
  byte_view view;
  // A short view still tells the source how far it reached.
  view.m_size = can_read_wanted(count) ? static_cast<pos_type>(count) : bytes_left();
  if (m_source->has_pinned_view()) {
    if (const std::byte* base = m_source->raw_data())
      view.m_pointer = base + m_pos;
  } else if (view.m_size != 0) {
    view.m_owned.resize(view.m_size);
    // A source that delivers less than it promised leaves the rest of the copy zeroed.
    peek_raw(byte_span(view.m_owned));
  }
  if (advance)
    skip(view.m_size);
  return view;
}

FileReader::byte_view FileReader::view_bytes() { return view_bytes(bytes_left()); }

FileReader FileReader::get_chunk_at(std::uint64_t pos, std::uint64_t count) const {
  if (count == 0)
    return FileReader();
  // Positions beyond 32 bits read nothing. At 90 with a count of 20 on a 100-byte source, the
  // window holds 10 bytes and keeps the stated 20.
  const pos_type size = detail::fits_position(pos)
                            ? m_source->readable_length_at(static_cast<pos_type>(pos), detail::saturate_position(count))
                            : 0;
  // A chunk the file lacks still reads as empty; what its readers want is wanted from this file.
  if (size == 0)
    return FileReader(std::make_shared<FileDataDummy>(m_source, pos, count));
  return FileReader(std::make_shared<FileDataWindow>(m_source, static_cast<pos_type>(pos), size, count));
}

FileReader FileReader::read_chunk(std::uint64_t count) {
  // The start is taken before skip, which moves to the end when the chunk is truncated.
  const pos_type start = m_pos;
  skip(count);
  return get_chunk_at(start, count);
}

// Same rules as FileReader::seek, but a failed probe notes nothing.
bool MemoryReader::seek(std::uint64_t pos) {
  if (pos <= m_pos) {
    m_pos = static_cast<pos_type>(pos);
    return true;
  }
  if (!detail::fits_position(pos) || !IFileData::can_read_within(length(), 0, static_cast<pos_type>(pos)))
    return false;
  m_pos = static_cast<pos_type>(pos);
  return true;
}

bool MemoryReader::seek_relative(std::uint64_t count) {
  if (can_read(count)) {
    m_pos += static_cast<pos_type>(count);
    return true;
  }
  m_pos = length();
  return false;
}

}  // namespace zrk::IO
