// Text that a module file stores ended by a NUL instead of in a fixed field. Used by the readers
// whose chunks hold such texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// Reads up to and past the terminating NUL (or to the end of the data); characters beyond
// `maximum` are passed over, so the reader still ends after the whole text.
inline std::string ReadNulTerminatedText(zrk::IO::FileReader& file, std::size_t maximum = std::string::npos) {
  std::string text;
  while (file.can_read(1)) {
    const char c = static_cast<char>(file.read_int_le<std::uint8_t>());
    if (c == '\0')
      break;
    if (text.size() < maximum)
      text.push_back(c);
  }
  return text;
}

}  // namespace Korvane
