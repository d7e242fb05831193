// Stand-ins for the AMS and DMF sample unpackers until those loaders are built (their files then
// define these functions and this file goes away). They refuse the data with a log message: the
// sample stays silent and no packed bytes are taken.
#include "soundlib/PackedSampleUnpackers.hpp"

#include "zrk/log/log.hpp"

namespace Korvane {

namespace {

void LogUnsupported(const char *function, uint32_t line, const char *what) {
  const GlobalLogger logger;
  logger.Write(SourceLocation{__FILE__, function, line, 0}, "sample", LogWarning,
               zrk::ustring(what) + " sample data cannot be unpacked yet; the sample stays silent");
}

} // namespace

void UnpackAmsPacked(const std::byte * /*packed*/, uint32_t /*packedSize*/, std::byte * /*dest*/,
                     uint32_t /*destSize*/, int8_t /*packCharacter*/) {
  LogUnsupported(__func__, __LINE__, "AMS packed");
}

uint32_t UnpackDmfHuffman(const zrk::IO::FileReader & /*file*/, std::byte * /*dest*/, uint32_t /*destSize*/) {
  LogUnsupported(__func__, __LINE__, "DMF Huffman-packed");
  return 0;
}

} // namespace Korvane
