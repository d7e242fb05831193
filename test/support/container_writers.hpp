// Small packers for the container tests: they wrap bytes in MMCMP, PP20, XPK (SQSH) and Unreal
// package files, and give the bit writers that tests use to spell out single codes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/containers/Containers.hpp"

namespace korvane_test {

// Runs a container unpacker over the bytes with data loading on. `ok` receives its answer; the
// result is the first item's bytes (empty when it refused).
using ContainerUnpack = bool (*)(std::vector<Korvane::UnpackedItem>&, const zrk::IO::FileReader&, bool);
std::vector<std::uint8_t> unpack_first_item(ContainerUnpack unpack, const std::vector<std::uint8_t>& file, bool& ok);

// Bits appended least significant first (MMCMP).
class LsbBitWriter {
public:
  void put(std::uint32_t value, int bits);
  std::vector<std::uint8_t> bytes() const { return m_bytes; }

private:
  std::vector<std::uint8_t> m_bytes;
  int m_used = 8;
};

// Bits appended most significant first, each value's top bit first (XPK, and PP20 in reading order).
class MsbBitWriter {
public:
  void put(std::uint32_t value, int bits);
  std::vector<std::uint8_t> bytes() const { return m_bytes; }
  std::size_t bit_count() const { return m_bits; }

private:
  std::vector<std::uint8_t> m_bytes;
  std::size_t m_bits = 0;
};

struct MmcmpBlockSpec {
  std::uint16_t flags = 0;  // 0: stored
  std::uint16_t tableSize = 0;
  std::uint16_t bitWidth = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> subBlocks;  // output offset, output size
  std::vector<std::uint8_t> data;                                  // value table then bit stream, or the stored bytes
};

// The archive header, the block table and the blocks in order.
std::vector<std::uint8_t> build_mmcmp(std::uint32_t unpackedSize, const std::vector<MmcmpBlockSpec>& blocks);
// One 8-bit packed block over all of `bytes`: identity value table, 8-bit codes, escapes above 247.
MmcmpBlockSpec mmcmp_pack_8bit(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> wrap_mmcmp(const std::vector<std::uint8_t>& bytes);

// A PP20 file around a bit stream given in reading order (`bits`), with efficiency 9 9 9 9 unless
// given, no skipped bits, and the unpacked size field.
std::vector<std::uint8_t> build_pp20(const MsbBitWriter& bits, std::uint32_t unpackedSize,
                                     const std::uint8_t (&efficiency)[4] = {9, 9, 9, 9});
// The whole file as one literal run.
std::vector<std::uint8_t> wrap_pp20(const std::vector<std::uint8_t>& bytes);

struct XpkChunkSpec {
  std::uint8_t type = 1;
  std::uint16_t unpackedLength = 0;
  std::vector<std::uint8_t> data;  // stored bytes, or two unused bytes, the literal and the bit stream
};
// The 36-byte header and the chunks (packed chunks padded to four bytes).
std::vector<std::uint8_t> build_xpk(std::uint32_t unpackedLength, const std::vector<XpkChunkSpec>& chunks);
// A packed chunk: the literal, then every further byte as an 8-bit delta.
XpkChunkSpec sqsh_pack(const std::vector<std::uint8_t>& bytes);
// A packed chunk around a hand-made bit stream (two zero bytes are added for the reader's window).
XpkChunkSpec sqsh_chunk(std::uint8_t literal, std::uint16_t unpackedLength, const MsbBitWriter& bits);
// Packed chunks of at most 4096 bytes each.
std::vector<std::uint8_t> wrap_xpk(const std::vector<std::uint8_t>& bytes);

struct UnrealExportSpec {
  std::int32_t classIndex = -1;  // -k: import k - 1
  std::int32_t objectName = 0;
  std::vector<std::uint8_t> payload;  // the embedded file
  std::int32_t serialOffset = -1;     // -1: where the writer put the data
  std::int32_t serialSize = -1;       // -1: the size of what the writer put there
};

struct UnrealPackageSpec {
  std::uint16_t version = 68;
  std::vector<std::string> names = {"Music", "song", "Core", "Class"};
  std::vector<std::int32_t> importObjectNames = {0};  // import class names by name index
  std::vector<UnrealExportSpec> exports;
};

std::vector<std::uint8_t> build_unreal_package(const UnrealPackageSpec& spec);
// The offset and size of the first export's serialised data in the package `spec` builds (versions
// 62 to 99), for further exports that name the same data.
std::pair<std::int32_t, std::int32_t> unreal_first_serial(const UnrealPackageSpec& spec);
// The package of `spec`'s first export and `count` - 1 further ones of its class and name that all
// name its serialised data.
std::vector<std::uint8_t> build_unreal_package_naming_first(UnrealPackageSpec spec, int count);
// The compact index of the package tables.
std::vector<std::uint8_t> unreal_index(std::int32_t value);
std::vector<std::uint8_t> wrap_umx(const std::vector<std::uint8_t>& bytes);

}  // namespace korvane_test
