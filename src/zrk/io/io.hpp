// File data sources: the read-only byte sources that every file reader cursor reads from.
// `IFileData` is the interface; the empty source, the source over a caller-owned memory block and
// the window over part of another source live here. The stream and callback sources of the library
// interface derive from the same interface and add their own operations after these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zrk::IO {

// Positions and lengths in a file are 32-bit throughout.
using pos_type = std::uint32_t;

using byte_span = std::span<std::byte>;
using const_byte_span = std::span<const std::byte>;

class IFileData {
public:
  virtual ~IFileData() = default;

  virtual bool is_valid() const = 0;
  virtual bool has_fast_length() const = 0;
  // True when `raw_data` points at the whole data without a copy.
  virtual bool has_pinned_view() const = 0;
  virtual const std::byte* raw_data() const = 0;
  virtual pos_type length() const = 0;
  // Copies up to dst.size() bytes starting at `pos`; returns the part of dst that was filled.
  virtual byte_span read_at(pos_type pos, byte_span dst) const = 0;
  virtual bool can_read_at(pos_type pos, pos_type count) const;
  virtual pos_type readable_length_at(pos_type pos, pos_type count) const;

  // A file cut short reads as zeros, so that damaged files still load; these let the load path tell
  // such a file from a whole one. Readers note the end of each read of data the file describes that
  // did not fully arrive; a look for data, and any read while the data is marked optional, is not
  // noted. A note beyond `length` means the file ends before its data. Ends are 64-bit: the data
  // wanted may lie beyond 4 GiB.
  void note_wanted_end(std::uint64_t end) const {
    if (m_optional_depth == 0)
      record_wanted_end(end);
  }
  std::uint64_t wanted_end() const { return m_wanted_end; }
  void forget_wanted_end() const { m_wanted_end = 0; }
  // Nested marks around reads of data that a whole file may lack (see `OptionalData`).
  void begin_optional() const { ++m_optional_depth; }
  void end_optional() const { --m_optional_depth; }

  // The two questions answered for a source of `length` bytes. A position beyond the end is never
  // readable, not even for a count of 0; a count of 0 is readable at the end itself.
  static constexpr bool can_read_within(pos_type length, pos_type pos, pos_type count) {
    return pos <= length && length - pos >= count;
  }
  static constexpr pos_type readable_within(pos_type length, pos_type pos, pos_type count) {
    if (pos >= length)
      return 0;
    return count < length - pos ? count : length - pos;
  }

protected:
  IFileData() = default;
  IFileData(const IFileData&) = default;
  IFileData& operator=(const IFileData&) = default;

  // Keeps the furthest end; a source that shows part of another one also passes it on.
  virtual void record_wanted_end(std::uint64_t end) const;

private:
  mutable std::uint64_t m_wanted_end = 0;
  mutable unsigned m_optional_depth = 0;
};

using file_data_ptr = std::shared_ptr<const IFileData>;

// The empty source: what an empty reader and a missing chunk read from. One that stands for a chunk
// at {offset, size} of a source that lacks it passes what its readers wanted on to that source.
class FileDataDummy final : public IFileData {
public:
  FileDataDummy() = default;
  FileDataDummy(file_data_ptr missing_from, std::uint64_t offset, std::uint64_t described_size);

  bool is_valid() const override { return false; }
  bool has_fast_length() const override { return true; }
  bool has_pinned_view() const override { return true; }
  const std::byte* raw_data() const override { return nullptr; }
  pos_type length() const override { return 0; }
  byte_span read_at(pos_type, byte_span dst) const override { return dst.first(0); }

protected:
  void record_wanted_end(std::uint64_t end) const override;

private:
  file_data_ptr m_missing_from;
  std::uint64_t m_offset = 0;
  std::uint64_t m_described_size = 0;
};

// A caller-owned memory block, neither owned nor copied: the block must outlive every reader and
// window over this source.
class FileDataMemory final : public IFileData {
public:
  FileDataMemory() = default;
  FileDataMemory(const std::byte* data, pos_type size) : m_data(data), m_size(data ? size : 0) {}
  explicit FileDataMemory(const_byte_span data);

  bool is_valid() const override { return m_data != nullptr; }
  bool has_fast_length() const override { return true; }
  bool has_pinned_view() const override { return true; }
  const std::byte* raw_data() const override { return m_data; }
  pos_type length() const override { return m_size; }
  byte_span read_at(pos_type pos, byte_span dst) const override;
  bool can_read_at(pos_type pos, pos_type count) const override { return can_read_within(m_size, pos, count); }
  pos_type readable_length_at(pos_type pos, pos_type count) const override {
    return readable_within(m_size, pos, count);
  }

private:
  const std::byte* m_data = nullptr;
  pos_type m_size = 0;
};

// A part {offset, size} of another source, which it keeps alive. Windows over windows are not
// flattened: each level adds its own offset. A window cut from a chunk that the file holds only in
// part is shorter than the chunk's described size; data wanted beyond its end up to that size was
// wanted from the underlying source, and data beyond the described size only overran the chunk.
class FileDataWindow final : public IFileData {
public:
  // The caller guarantees that the underlying source can supply `size` bytes at `offset`.
  FileDataWindow(file_data_ptr source, pos_type offset, pos_type size);
  FileDataWindow(file_data_ptr source, pos_type offset, pos_type size, std::uint64_t described_size);

  bool is_valid() const override { return m_source->is_valid(); }
  bool has_fast_length() const override { return true; }
  bool has_pinned_view() const override { return m_source->has_pinned_view(); }
  const std::byte* raw_data() const override;
  pos_type length() const override { return m_size; }
  byte_span read_at(pos_type pos, byte_span dst) const override;
  bool can_read_at(pos_type pos, pos_type count) const override { return can_read_within(m_size, pos, count); }
  pos_type readable_length_at(pos_type pos, pos_type count) const override {
    return readable_within(m_size, pos, count);
  }

protected:
  void record_wanted_end(std::uint64_t end) const override;

private:
  file_data_ptr m_source;
  pos_type m_offset;
  pos_type m_size;
  std::uint64_t m_described_size;
};

}  // namespace zrk::IO
