// Adaptive-width integers, short lengths and counted strings over the standard streams.
#include "zrk/serialization/stream_io.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "zrk/base/check_platform.hpp"

// Widths and values come from the writing code, never from a file: a wrong one is a programming
// error and ends the process like a failed C assertion, in release builds too.
#define ZRK_IO_ASSERT(expr)                                               \
  do {                                                                    \
    if (!(expr)) {                                                        \
      ::zrk::report_platform_failure({#expr, "src/zrk/io/io", __LINE__}); \
    }                                                                     \
  } while (false)

namespace zrk::IO {

namespace {

// Writes the low `width` bytes of `value`, lowest first. Widths above 8 would overrun the array,
// so callers pass 1 to 8.
void put_le_bytes(std::ostream& out, std::uint64_t value, std::size_t width) {
  std::array<char, 8> bytes{};
  for (std::size_t i = 0; i < width; ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(width));
}

// Reads `count` more bytes little-endian into the bits above the first byte; a missing byte is 0.
std::uint64_t get_le_tail(std::istream& in, std::uint64_t first, std::size_t count) {
  std::uint64_t value = first;
  for (std::size_t i = 1; i <= count; ++i) {
    std::uint8_t b = 0;
    // A byte past the end of the stream counts as 0, so a cut-off value reads as its bytes that
    // were present.
    if (!read_byte(in, b)) {
      b = 0;
    }
    value |= static_cast<std::uint64_t>(b) << (8 * i);
  }
  return value;
}

}  // namespace

void put_adaptive_u64(std::ostream& out, std::uint64_t value, std::size_t fixedWidth) {
  const std::size_t minSize = fixedWidth;
  ZRK_IO_ASSERT(minSize == 0 || minSize == 1 || minSize == 2 || minSize == 4 || minSize == 8);
  std::size_t width = 8;
  if (minSize != 0) {
    width = minSize;
  } else if (value < (std::uint64_t{1} << 6)) {
    width = 1;
  } else if (value < (std::uint64_t{1} << 14)) {
    width = 2;
  } else if (value < (std::uint64_t{1} << 30)) {
    width = 4;
  }
  ZRK_IO_ASSERT(value < (std::uint64_t{1} << (8 * width - 2)));
  const std::uint64_t code = std::bit_width(width) - 1;  // 1, 2, 4, 8 -> 0, 1, 2, 3
  put_le_bytes(out, (value << 2) | code, width);
}

void put_adaptive_u32(std::ostream& out, std::uint32_t value, std::size_t fixedWidth) {
  const std::size_t minSize = fixedWidth;
  ZRK_IO_ASSERT(minSize == 0 || minSize == 1 || minSize == 2 || minSize == 3 || minSize == 4);
  std::size_t width = minSize;
  if (width == 0) {
    width = 4;
    // Tries widths 1 to 3 in turn and keeps the first that holds the value. Here width 3 is
    // allowed, and the code is simply the width minus 1: 2 becomes the single byte 0x08.
    for (std::size_t w = 1; w < 4; ++w) {
      if (value < (std::uint32_t{1} << (8 * w - 2))) {
        width = w;
        break;
      }
    }
  }
  ZRK_IO_ASSERT(value < (std::uint64_t{1} << (8 * width - 2)));
  put_le_bytes(out, (static_cast<std::uint64_t>(value) << 2) | (width - 1), width);
}

std::uint64_t get_adaptive_u64(std::istream& in) {
  std::uint8_t first = 0;
  if (!read_byte(in, first)) {
    first = 0;
  }
  // Codes 0 to 3 mean 1, 2, 4 or 8 bytes. A missing first byte reads as 0, which decodes as the
  // 1-byte value 0.
  const std::size_t width = std::size_t{1} << (first & 3);
  return get_le_tail(in, first, width - 1) >> 2;
}

std::uint32_t get_adaptive_u32(std::istream& in) {
  std::uint8_t first = 0;
  if (!read_byte(in, first)) {
    first = 0;
  }
  const std::size_t width = (first & 3u) + 1;
  return static_cast<std::uint32_t>(get_le_tail(in, first, width - 1) >> 2);
}

void put_short_length(std::ostream& out, std::size_t length) {
  if (length < 128) {
    // The low bit marks the form, 0 for one byte and 1 for two. For example, 300 becomes 601,
    // written as 0x59 0x02.
    put_le_bytes(out, length * 2, 1);
    return;
  }
  ZRK_IO_ASSERT(length <= max_short_length);
  put_le_bytes(out, length * 2 + 1, 2);
}

std::size_t get_short_length(std::istream& in) {
  std::uint8_t b0 = 0;
  if (!read_byte(in, b0)) {
    return 0;
  }
  // Recovers the length from both bytes: for 0x59 0x02, 89 / 2 = 44, and 44 + 2 * 128 = 300. If
  // the second byte is missing, only the first byte's part is kept.
  std::size_t length = b0 / 2;
  if (b0 & 1) {
    std::uint8_t b1 = 0;
    if (read_byte(in, b1)) {
      length += std::size_t{b1} * 128;
    }
  }
  return length;
}

std::span<char> read_raw(std::istream& in, std::span<char> buffer) {
  if (buffer.empty()) {
    return buffer.first(0);
  }
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // `gcount` is clamped to the buffer size and made non-negative, so the returned span never
  // reaches past the buffer.
  const auto got = std::max<std::streamsize>(in.gcount(), 0);
  return buffer.first(std::min(static_cast<std::size_t>(got), buffer.size()));
}

void skip_bytes(std::istream& in, std::uint64_t count) {
  // ignore() in bounded steps: a count from a file may exceed what streamsize holds.
  constexpr std::uint64_t step = std::uint64_t{1} << 30;
  while (count > 0 && in) {
    const std::uint64_t n = std::min(count, step);
    in.ignore(static_cast<std::streamsize>(n));
    // Fewer bytes skipped than asked for means the end of the stream was reached, so the loop
    // stops instead of spinning.
    if (static_cast<std::uint64_t>(in.gcount()) < n) {
      break;
    }
    count -= n;
  }
}

bool read_float_le(std::istream& in, float& target) {
  std::uint32_t bits = 0;
  if (!read_le(in, bits)) {
    return false;
  }
  target = std::bit_cast<float>(bits);
  return true;
}

bool write_float_le(std::ostream& out, float value) { return write_le(out, std::bit_cast<std::uint32_t>(value)); }

bool stream_write_bytes(std::ostream& out, std::string_view bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

bool read_exact_string(std::istream& in, std::string& text, std::uint64_t length) {
  text.clear();
  // Grow in steps so that a huge length from a file costs no more memory than the stream delivers.
  constexpr std::uint64_t step = 64 * 1024;
  while (text.size() < length) {
    const std::size_t old = text.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - old, step));
    // Each pass allocates at most 64 KiB before reading. A length of 2^40 on a 10-byte stream
    // therefore costs one step's memory and returns false with the 10 bytes kept.
    text.resize(old + want);
    const std::size_t got = read_raw(in, std::span<char>(text.data() + old, want)).size();
    if (got < want) {
      text.resize(old + got);
      return false;
    }
  }
  return true;
}

bool read_u8_counted_string(std::istream& in, std::string& text, std::size_t maxLength) {
  std::uint8_t length = 0;
  // A length above `maxLength` returns before `read_exact_string`, so `text` keeps its previous
  // contents.
  if (!read_byte(in, length) || length > maxLength) {
    return false;
  }
  return read_exact_string(in, text, length);
}

bool read_u32_counted_string(std::istream& in, std::string& text, std::size_t maxLength) {
  std::uint32_t length = 0;
  if (!read_le(in, length) || length > maxLength) {
    return false;
  }
  return read_exact_string(in, text, length);
}

void read_sized_string(std::istream& in, std::string& text) {
  constexpr std::uint64_t maxKept = 1000000;
  text.clear();
  std::uint8_t first = 0;
  if (!read_byte(in, first)) {
    return;
  }
  // Bits 0 and 1 of the first byte are not used. For example, 0x34 followed by 0x01 gives 1 extra
  // byte and 0x0134 >> 4 = 19 characters.
  const std::size_t extra = (first >> 2) & 3u;
  const std::uint64_t length = get_le_tail(in, first, extra) >> 4;
  read_exact_string(in, text, std::min(length, maxKept));
  // The bytes beyond the kept million are skipped so the stream ends up after the whole text.
  if (length > maxKept) {
    skip_bytes(in, length - maxKept);
  }
}

}  // namespace zrk::IO
