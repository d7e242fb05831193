// Streams that end before the length they report, as a pipe or network stream, a file cut while it
// is read or a failing stream buffer does: seeking and telling see the whole file, reads stop at the
// cut. For the tests that check such a stream loads as the file cut there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <stdexcept>
#include <streambuf>
#include <vector>

namespace korvane_test {

// How the reads stop at the cut.
enum class StreamEnd {
  end_of_file,  // the stream buffer gives end of file
  throws,       // the stream buffer throws
  read_zero,    // the C callbacks' read returns 0
};

inline const char* stream_end_name(StreamEnd end) {
  switch (end) {
  case StreamEnd::end_of_file: return "stream buffer at end of file";
  case StreamEnd::throws: return "stream buffer that throws";
  case StreamEnd::read_zero: return "callbacks whose read returns 0";
  }
  return "";
}

// A stream buffer over a whole file that delivers only the bytes before `cut`.
class ShortStreamBuffer final : public std::streambuf {
public:
  ShortStreamBuffer(const std::vector<std::uint8_t>& whole, std::size_t cut, bool throws)
      : m_data(whole.begin(), whole.end()), m_cut(std::min(cut, whole.size())), m_throws(throws) {
    set_position(0);
  }

protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::cur ? static_cast<off_type>(gptr() - m_data.data())
                                                      : static_cast<off_type>(m_data.size());
    const off_type target = base + offset;
    if (target < 0 || target > static_cast<off_type>(m_data.size()))
      return pos_type(off_type(-1));
    set_position(static_cast<std::size_t>(target));
    return pos_type(target);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
  int_type underflow() override {
    const auto pos = static_cast<std::size_t>(gptr() - m_data.data());
    if (pos >= m_cut) {
      if (m_throws)
        throw std::runtime_error("the connection was lost");
      return traits_type::eof();
    }
    set_position(pos);
    return traits_type::to_int_type(*gptr());
  }

private:
  // The get area runs from pos to the cut; beyond the cut it is empty.
  void set_position(std::size_t pos) {
    char* at = m_data.data() + pos;
    setg(at, at, m_data.data() + std::max(pos, m_cut));
  }

  std::vector<char> m_data;
  std::size_t m_cut;
  bool m_throws;
};

// The C callbacks over a whole file whose read delivers only the bytes before `cut`, in pieces.
struct ShortCallbackStream {
  std::vector<std::uint8_t> data;
  std::size_t cut = 0;
  std::int64_t pos = 0;

  static std::size_t read(void* stream, void* dst, std::size_t bytes) {
    auto& self = *static_cast<ShortCallbackStream*>(stream);
    const auto at = static_cast<std::size_t>(self.pos);
    const std::size_t end = std::min(self.cut, self.data.size());
    const std::size_t n = at < end ? std::min({bytes, end - at, std::size_t{1000}}) : 0;
    if (n != 0)
      std::memcpy(dst, self.data.data() + at, n);
    self.pos += static_cast<std::int64_t>(n);
    return n;
  }
  static int seek(void* stream, std::int64_t offset, int whence) {
    auto& self = *static_cast<ShortCallbackStream*>(stream);
    const std::int64_t size = static_cast<std::int64_t>(self.data.size());
    const std::int64_t target = (whence == 2 ? size : whence == 1 ? self.pos : 0) + offset;
    if (target < 0 || target > size)
      return -1;
    self.pos = target;
    return 0;
  }
  static std::int64_t tell(void* stream) { return static_cast<ShortCallbackStream*>(stream)->pos; }
};

}  // namespace korvane_test
