// The probe and reader of the compressed Galaxy Sound System container ("MUSE"): a checksummed
// zlib stream that inflates to an uncompressed RIFF module, which the RIFF reader then loads.
// Called through the format loader table.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

struct J2BFileHeader {
  static constexpr std::uint32_t kDeadbeaf = 0xAFBEADDE;
  static constexpr std::uint32_t kDeadbabe = 0xBEBAADDE;

  char magic[4];  // "MUSE"
  uint32le id;
  uint32le fileLength;  // the whole file, this header included
  uint32le crc32;       // of the compressed data
  uint32le packedLength;
  uint32le unpackedLength;

  bool IsValid() const {
    return MagicEquals(magic, "MUSE") && (id == kDeadbeaf || id == kDeadbabe) && packedLength != 0 &&
           std::uint64_t{packedLength} + sizeof(J2BFileHeader) == fileLength;
  }
  // Real songs deflate to under a third of their size. Deflate itself allows 1032 to 1, enough for a
  // few kilobytes to unpack into millions of empty chunks; like the other containers, the unpacked
  // module stays within a small multiple of the file.
  static constexpr std::uint64_t kMaxUnpackRatio = 32;
  bool UnpackedLengthIsAccepted() const {
    return std::uint64_t{unpackedLength} <= std::uint64_t{packedLength} * kMaxUnpackRatio;
  }
};
static_assert(sizeof(J2BFileHeader) == 24);

// Inflates the stream after the header into exactly `header.unpackedLength` bytes; false when the
// checksum differs or the stream does not end exactly at that length.
bool InflateJ2B(zrk::IO::FileReader& file, const J2BFileHeader& header, std::vector<std::byte>& unpacked) {
  z_stream stream{};
  if (inflateInit2(&stream, MAX_WBITS) != Z_OK)
    return false;
  unpacked.assign(header.unpackedLength, std::byte{0});
  stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
  stream.avail_out = static_cast<uInt>(unpacked.size());

  std::uint32_t remaining = header.packedLength;
  uLong crc = crc32(0L, Z_NULL, 0);
  int result = Z_OK;
  // A full buffer does not end the loop: the stream's end and checksum may still be in the next block
  // of input. Output never grows past the buffer; data beyond it stops inflate with an error.
  while (remaining != 0 && result == Z_OK) {
    const std::uint32_t take = std::min<std::uint32_t>(remaining, 1024);
    const auto input = file.view_bytes(take, true);
    if (input.size() != take)
      break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data()), take);
    stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(input.data()));
    stream.avail_in = take;
    result = inflate(&stream, Z_NO_FLUSH);
    remaining -= take;
  }
  inflateEnd(&stream);
  return crc == header.crc32 && result == Z_STREAM_END && stream.avail_out == 0;
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeJ2B(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  J2BFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  if (fileSize != nullptr && *fileSize != header.fileLength)
    return ProbeNoMatch;
  return ProbeMatch;
}

bool CSoundFile::ImportJ2B(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  J2BFileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || header.fileLength != file.length() ||
      header.packedLength != file.bytes_left())
    return false;
  if (loadFlags == HeaderOnly)
    return true;
  if (!header.UnpackedLengthIsAccepted()) {
    AddToLog(LogError, "The compressed module states an unpacked size far beyond what its data can hold.");
    return false;
  }

  std::vector<std::byte> unpacked;
  if (!InflateJ2B(file, header, unpacked))
    return false;
  zrk::IO::FileReader unpackedFile(unpacked);
  return ImportAM(unpackedFile, loadFlags);
}

}  // namespace Korvane
