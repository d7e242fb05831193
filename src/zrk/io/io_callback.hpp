// File data sources over a caller's stream given as read, seek and tell callbacks: the seekability
// test, the length, and the seekable and forward-only sources. The C interface opens and probes
// modules through these, with an untyped pointer as the stream handle.
#pragma once

#include "zrk/base/numeric.hpp"
#include "zrk/io/io_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zrk::IO {

// The caller's functions. read(stream, destination, count) returns the bytes delivered, 0 at the
// end; seek(stream, offset, origin) and tell(stream) report failure with a negative result. Any of
// them may be missing.
template <typename Tstream>
struct CallbackStreamTemplate {
  using read_func = std::size_t (*)(Tstream stream, void* dst, std::size_t bytes);
  using seek_func = int (*)(Tstream stream, std::int64_t offset, int whence);
  using tell_func = std::int64_t (*)(Tstream stream);

  static constexpr int seek_set = 0;
  static constexpr int seek_end = 2;

  Tstream stream{};
  read_func read = nullptr;
  seek_func seek = nullptr;
  tell_func tell = nullptr;
};

using CallbackStream = CallbackStreamTemplate<void*>;

template <typename Tstream>
struct FileDataCallbackStreamTemplate {
  using callbacks = CallbackStreamTemplate<Tstream>;

  static bool IsSeekable(Tstream stream, typename callbacks::seek_func seek, typename callbacks::tell_func tell) {
    return find_end(stream, seek, tell) >= 0;
  }

  // The stream's length, at most 0xFFFFFFFF; 0 when it cannot be told.
  static pos_type GetLength(Tstream stream, typename callbacks::seek_func seek, typename callbacks::tell_func tell) {
    const std::int64_t end = find_end(stream, seek, tell);
    return end < 0 ? 0 : saturate_cast_int64_to_uint32(end);
  }

private:
  // The position at the end of the stream, or -1 when the stream cannot tell it; on return the
  // stream is where it was before.
  static std::int64_t find_end(Tstream stream, typename callbacks::seek_func seek, typename callbacks::tell_func tell) {
    if (!stream || !seek || !tell)
      return -1;
    const std::int64_t start = tell(stream);
    if (start < 0)
      return -1;
    if (seek(stream, 0, callbacks::seek_set) < 0 || seek(stream, 0, callbacks::seek_end) < 0) {
      seek(stream, start, callbacks::seek_set);
      return -1;
    }
    const std::int64_t end = tell(stream);
    seek(stream, start, callbacks::seek_set);
    return end < 0 ? -1 : end;
  }
};

using FileDataCallbackStream = FileDataCallbackStreamTemplate<void*>;

namespace detail {

// Calls read until dst is full or a call delivers nothing; returns the bytes delivered. A read that
// claims more than it was asked for counts only what was asked.
template <typename Tstream>
std::size_t read_fully(const CallbackStreamTemplate<Tstream>& callbacks, byte_span dst, bool& ended) {
  std::size_t total = 0;
  while (total < dst.size()) {
    const std::size_t remaining = dst.size() - total;
    const std::size_t got = callbacks.read(callbacks.stream, dst.data() + total, remaining);
    if (got == 0) {
      ended = true;
      break;
    }
    total += std::min(got, remaining);
  }
  return total;
}

}  // namespace detail

// A callback stream that can seek: every read seeks to its position first. The length is taken
// once, when the source is made.
template <typename Tstream>
class FileDataCallbackStreamSeekableTemplate final : public FileDataSeekable {
public:
  FileDataCallbackStreamSeekableTemplate(const CallbackStreamTemplate<Tstream>& callbacks, pos_type length)
      : FileDataSeekable(length), m_callbacks(callbacks) {}

protected:
  byte_span internal_read(pos_type pos, byte_span dst) const override {
    if (!m_callbacks.read || !m_callbacks.seek)
      return dst.first(0);
    if (m_callbacks.seek(m_callbacks.stream, pos, CallbackStreamTemplate<Tstream>::seek_set) < 0)
      return dst.first(0);
    bool ended = false;
    return dst.first(detail::read_fully(m_callbacks, dst, ended));
  }

private:
  CallbackStreamTemplate<Tstream> m_callbacks;
};

// A callback stream read forward only. Once a read delivers nothing, read is never called again.
template <typename Tstream>
class FileDataCallbackStreamUnseekableTemplate final : public FileDataUnseekable {
public:
  explicit FileDataCallbackStreamUnseekableTemplate(const CallbackStreamTemplate<Tstream>& callbacks)
      : m_callbacks(callbacks) {}

protected:
  bool internal_eof() const override { return m_ended; }

  byte_span internal_read_next(byte_span dst) const override {
    if (m_ended)
      return dst.first(0);
    if (!m_callbacks.read) {
      m_ended = true;
      return dst.first(0);
    }
    return dst.first(detail::read_fully(m_callbacks, dst, m_ended));
  }

private:
  CallbackStreamTemplate<Tstream> m_callbacks;
  mutable bool m_ended = false;
};

using FileDataCallbackStreamSeekable = FileDataCallbackStreamSeekableTemplate<void*>;
using FileDataCallbackStreamUnseekable = FileDataCallbackStreamUnseekableTemplate<void*>;

// The source for a caller's callback stream: seekable when seek and tell work, else forward-only.
template <typename Tstream>
file_data_ptr make_callback_file_data(const CallbackStreamTemplate<Tstream>& callbacks) {
  using stream = FileDataCallbackStreamTemplate<Tstream>;
  if (stream::IsSeekable(callbacks.stream, callbacks.seek, callbacks.tell)) {
    const pos_type length = stream::GetLength(callbacks.stream, callbacks.seek, callbacks.tell);
    return std::make_shared<FileDataCallbackStreamSeekableTemplate<Tstream>>(callbacks, length);
  }
  return std::make_shared<FileDataCallbackStreamUnseekableTemplate<Tstream>>(callbacks);
}

}  // namespace zrk::IO
