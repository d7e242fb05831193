// Test helpers for code that reads through file data sources: byte vectors written as numbers, and
// a source that behaves like a stream (not pinned in memory) and counts the questions it gets.
#pragma once

#include "zrk/io/io.hpp"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace korvane_test {

inline std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values) {
  std::vector<std::byte> result;
  for (unsigned value : values)
    result.push_back(static_cast<std::byte>(value));
  return result;
}

// Bytes 0, 1, 2, ... (mod 256), so that every position can be recognised by its value.
inline std::vector<std::byte> counting_bytes(std::size_t count) {
  std::vector<std::byte> result(count);
  for (std::size_t i = 0; i < count; ++i)
    result[i] = static_cast<std::byte>(i & 0xFF);
  return result;
}

// Holds its own copy of the bytes; pinned or not as asked, and counts every call.
class CountingSource final : public zrk::IO::IFileData {
public:
  explicit CountingSource(std::vector<std::byte> data, bool pinned = false)
      : m_data(std::move(data)), m_pinned(pinned) {}

  bool is_valid() const override { return count(), true; }
  bool has_fast_length() const override { return count(), true; }
  bool has_pinned_view() const override { return count(), m_pinned; }
  const std::byte* raw_data() const override { return count(), m_data.data(); }
  zrk::IO::pos_type length() const override { return count(), static_cast<zrk::IO::pos_type>(m_data.size()); }
  zrk::IO::byte_span read_at(zrk::IO::pos_type pos, zrk::IO::byte_span dst) const override {
    count();
    ++m_reads;
    const auto n =
        readable_within(static_cast<zrk::IO::pos_type>(m_data.size()), pos, static_cast<zrk::IO::pos_type>(dst.size()));
    if (n)
      std::memcpy(dst.data(), m_data.data() + pos, n);
    return dst.first(n);
  }

  int calls() const { return m_calls; }
  int reads() const { return m_reads; }

private:
  void count() const { ++m_calls; }

  std::vector<std::byte> m_data;
  bool m_pinned;
  mutable int m_calls = 0;
  mutable int m_reads = 0;
};

}  // namespace korvane_test
