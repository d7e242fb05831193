// Writes the bytes of MMCMP, PP20, XPK and Unreal package files for the container tests.
#include "support/container_writers.hpp"

#include <algorithm>
#include <cstdlib>

#include "support/byte_writer.hpp"
#include "support/support.hpp"

namespace korvane_test {

namespace {

void append32be(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_bytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::uint8_t reverse_bits(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; i++)
    r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

}  // namespace

std::vector<std::uint8_t> unpack_first_item(ContainerUnpack unpack, const std::vector<std::uint8_t>& file, bool& ok) {
  keep_as_fuzz_seed(file);
  std::vector<Korvane::UnpackedItem> items;
  ok = unpack(items, zrk::IO::FileReader(file), true);
  std::vector<std::uint8_t> out;
  if (ok && !items.empty()) {
    zrk::IO::FileReader reader = items[0].file;
    out.resize(reader.length());
    reader.read_raw(out);
  }
  return out;
}

void LsbBitWriter::put(std::uint32_t value, int bits) {
  for (int i = 0; i < bits; i++) {
    if (m_used == 8) {
      m_bytes.push_back(0);
      m_used = 0;
    }
    m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (((value >> i) & 1u) << m_used));
    m_used++;
  }
}

void MsbBitWriter::put(std::uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; i--) {
    if (m_bits % 8 == 0)
      m_bytes.push_back(0);
    m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (((value >> i) & 1u) << (7 - m_bits % 8)));
    m_bits++;
  }
}

// The 24-byte header is laid out as 8 + 2 + 2 + 2 + 4 + 4 + 2 bytes, which is why the table offset
// is 24. Table slots are reserved first, then each slot is filled with the offset where its block
// begins as the block is appended. A block's output size is the sum of its sub-block sizes, its
// packed size is data.size(), and the checksum is left 0.
std::vector<std::uint8_t> build_mmcmp(std::uint32_t unpackedSize, const std::vector<MmcmpBlockSpec>& blocks) {
  std::vector<std::uint8_t> out;
  append_text(out, "ziRCONia");
  append16(out, 14);
  append16(out, 0x1310);
  append16(out, static_cast<std::uint16_t>(blocks.size()));
  append32(out, unpackedSize);
  append32(out, 24);  // block table right behind the header
  append16(out, 0);
  const std::size_t table = out.size();
  out.resize(out.size() + 4 * blocks.size());
  for (std::size_t i = 0; i < blocks.size(); i++) {
    const MmcmpBlockSpec& block = blocks[i];
    put32le(out, table + 4 * i, static_cast<std::uint32_t>(out.size()));
    std::uint32_t blockSize = 0;
    for (const auto& range : block.subBlocks)
      blockSize += range.second;
    append32(out, blockSize);
    append32(out, static_cast<std::uint32_t>(block.data.size()));
    append32(out, 0);  // checksum
    append16(out, static_cast<std::uint16_t>(block.subBlocks.size()));
    append16(out, block.flags);
    append16(out, block.tableSize);
    append16(out, block.bitWidth);
    for (const auto& range : block.subBlocks) {
      append32(out, range.first);
      append32(out, range.second);
    }
    append_bytes(out, block.data);
  }
  return out;
}

// Values below 248 go out as plain 8-bit codes after the 256-entry identity table. Worked case:
// 250 writes 255 and then 2 in three bits. 255 writes 255, then 7, then the extra 0 bit.
MmcmpBlockSpec mmcmp_pack_8bit(const std::vector<std::uint8_t>& bytes) {
  MmcmpBlockSpec block;
  block.flags = 0x0001;
  block.tableSize = 256;
  block.bitWidth = 7;
  block.subBlocks = {{0, static_cast<std::uint32_t>(bytes.size())}};
  for (int i = 0; i < 256; i++)
    block.data.push_back(static_cast<std::uint8_t>(i));
  LsbBitWriter bits;
  for (std::uint8_t value : bytes) {
    if (value < 248) {
      bits.put(value, 8);
      continue;
    }
    // Escape code 255 keeps the width at 7 and is followed by the value's low three bits; 0xFF
    // needs a further 0 bit because 7 with a 1 bit ends the block.
    bits.put(255, 8);
    bits.put(std::min<std::uint32_t>(value - 248u, 7u), 3);
    if (value == 0xFF)
      bits.put(0, 1);
  }
  append_bytes(block.data, bits.bytes());
  return block;
}

std::vector<std::uint8_t> wrap_mmcmp(const std::vector<std::uint8_t>& bytes) {
  return build_mmcmp(static_cast<std::uint32_t>(bytes.size()), {mmcmp_pack_8bit(bytes)});
}

// Builds the package with only the first export and takes the export table offset from header
// bytes 24 to 27. The serial data ends right where that table begins, so the start is the offset
// minus the size. For versions 62 to 99 the leading fields are two one-byte indices and four
// bytes, giving 6. Example: a 100-byte payload has a 2-byte size index, so the size is 6 + 2 + 100
// = 108.
std::pair<std::int32_t, std::int32_t> unreal_first_serial(const UnrealPackageSpec& spec) {
  UnrealPackageSpec first = spec;
  first.exports.resize(1);
  const std::vector<std::uint8_t> package = build_unreal_package(first);
  // Two indices and four bytes, the size index and the file; the export table follows.
  const std::vector<std::uint8_t>& payload = first.exports[0].payload;
  const auto size =
      static_cast<std::int32_t>(6 + unreal_index(static_cast<std::int32_t>(payload.size())).size() + payload.size());
  const auto exportTable =
      static_cast<std::int32_t>(package[24] | (package[25] << 8) | (package[26] << 16) | (package[27] << 24));
  return {exportTable - size, size};
}

// The first export's data is written before any other export data, so the offset found for it
// stays valid when later exports are added. Their own empty serial data lands after it and only
// moves the export table. With count of 1 or less, only the first export is kept.
std::vector<std::uint8_t> build_unreal_package_naming_first(UnrealPackageSpec spec, int count) {
  spec.exports.resize(1);
  const auto [serialOffset, serialSize] = unreal_first_serial(spec);
  const std::int32_t classIndex = spec.exports[0].classIndex, objectName = spec.exports[0].objectName;
  for (int n = 1; n < count; n++)
    spec.exports.push_back({classIndex, objectName, {}, serialOffset, serialSize});
  return build_unreal_package(spec);
}

// The pad byte goes before the stream so that the stream still ends right at the trailer. Example:
// a 3-byte stream gives 4 + 4 + 1 + 3 + 4 = 16 bytes, where without the pad it would be 15. The
// trailer is the 24-bit big-endian unpacked size and a 0 skip count.
std::vector<std::uint8_t> build_pp20(const MsbBitWriter& bits, std::uint32_t unpackedSize,
                                     const std::uint8_t (&efficiency)[4]) {
  // The decruncher reads the stream from its last byte backwards, each byte lowest bit first.
  std::vector<std::uint8_t> stream;
  for (std::uint8_t b : bits.bytes())
    stream.push_back(reverse_bits(b));
  std::reverse(stream.begin(), stream.end());
  std::vector<std::uint8_t> out;
  append_text(out, "PP20");
  out.insert(out.end(), efficiency, efficiency + 4);
  if (stream.size() % 2 != 0)
    out.push_back(0);  // the file length must be even
  append_bytes(out, stream);
  out.push_back(static_cast<std::uint8_t>(unpackedSize >> 16));
  out.push_back(static_cast<std::uint8_t>(unpackedSize >> 8));
  out.push_back(static_cast<std::uint8_t>(unpackedSize));
  out.push_back(0);  // no bits to drop
  return out;
}

// The run length minus one is sent in 2-bit groups, where each 3 continues and a final group below
// 3 ends it. For 5 bytes the extra is 4, so 3 then 1 is written. For 4 bytes, 3 then 0 is written.
// The bytes must not be empty, because the extra is size() - 1.
std::vector<std::uint8_t> wrap_pp20(const std::vector<std::uint8_t>& bytes) {
  MsbBitWriter bits;
  bits.put(0, 1);  // a literal run
  std::size_t extra = bytes.size() - 1;
  for (; extra >= 3; extra -= 3)
    bits.put(3, 2);
  bits.put(static_cast<std::uint32_t>(extra), 2);
  for (std::size_t i = bytes.size(); i-- > 0;)  // the output is written from its end
    bits.put(bytes[i], 8);
  return build_pp20(bits, static_cast<std::uint32_t>(bytes.size()));
}

// Each chunk header is eight bytes: the type, three zero bytes, then the packed and unpacked
// lengths as 16-bit big-endian. Packed chunks are padded to a multiple of four; for example, 7
// data bytes get 1 pad byte and 8 get none. The file header is zero-filled to 36 bytes, and its
// length field counts everything after its first 8 bytes, hence 28 plus the chunk area.
std::vector<std::uint8_t> build_xpk(std::uint32_t unpackedLength, const std::vector<XpkChunkSpec>& chunks) {
  std::vector<std::uint8_t> area;
  for (const XpkChunkSpec& chunk : chunks) {
    area.push_back(chunk.type);
    area.insert(area.end(), 3, 0);
    area.push_back(static_cast<std::uint8_t>(chunk.data.size() >> 8));
    area.push_back(static_cast<std::uint8_t>(chunk.data.size()));
    area.push_back(static_cast<std::uint8_t>(chunk.unpackedLength >> 8));
    area.push_back(static_cast<std::uint8_t>(chunk.unpackedLength));
    append_bytes(area, chunk.data);
    if (chunk.type != 0)
      area.resize(area.size() + (4 - chunk.data.size() % 4) % 4, 0);
  }
  std::vector<std::uint8_t> out;
  append_text(out, "XPKF");
  append32be(out, static_cast<std::uint32_t>(28 + area.size()));
  append_text(out, "SQSH");
  append32be(out, unpackedLength);
  out.resize(36, 0);
  append_bytes(out, area);
  return out;
}

// The data is two zero bytes, the literal, the bit stream, and two zero bytes. The unpacked length
// is only 16 bits wide.
XpkChunkSpec sqsh_chunk(std::uint8_t literal, std::uint16_t unpackedLength, const MsbBitWriter& bits) {
  XpkChunkSpec chunk;
  chunk.unpackedLength = unpackedLength;
  chunk.data = {0, 0, literal};
  append_bytes(chunk.data, bits.bytes());
  chunk.data.insert(chunk.data.end(), 2, 0);  // every bit field is read through a three-byte window
  return chunk;
}

// Each delta is the previous byte minus the current one, modulo 256; for example, 10 followed by 7
// gives 3. bytes[0] is read, so the input must not be empty.
XpkChunkSpec sqsh_pack(const std::vector<std::uint8_t>& bytes) {
  MsbBitWriter bits;
  for (std::size_t i = 1; i < bytes.size(); i++) {
    // Eight deltas with a 0 flag bit set the width to 8; after them the 1 flag keeps it there.
    bits.put(i <= 8 ? 0 : 1, 1);
    bits.put(static_cast<std::uint8_t>(bytes[i - 1] - bytes[i]), 8);
  }
  return sqsh_chunk(bytes[0], static_cast<std::uint16_t>(bytes.size()), bits);
}

// Chunks of 4096 keep each chunk's unpacked length within its 16-bit field and never empty. For
// example, 5000 bytes become chunks of 4096 and 904. Empty input gives a header with no chunks.
std::vector<std::uint8_t> wrap_xpk(const std::vector<std::uint8_t>& bytes) {
  std::vector<XpkChunkSpec> chunks;
  for (std::size_t start = 0; start < bytes.size(); start += 4096) {
    const std::size_t end = std::min(bytes.size(), start + 4096);
    chunks.push_back(sqsh_pack(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                                         bytes.begin() + static_cast<std::ptrdiff_t>(end))));
  }
  return build_xpk(static_cast<std::uint32_t>(bytes.size()), chunks);
}

// The first byte holds the sign in bit 7, a continuation flag in bit 6 and the low six magnitude
// bits. Each further byte holds seven bits, with bit 7 as the continuation flag. Example: 100
// gives 0x64 then 0x01, and -1 gives 0x81. The magnitude is negated in 64 bits so the most
// negative int32 does not overflow.
std::vector<std::uint8_t> unreal_index(std::int32_t value) {
  const bool negative = value < 0;
  std::uint32_t magnitude =
      negative ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::uint32_t>(value);
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>((negative ? 0x80 : 0) | (magnitude > 0x3F ? 0x40 : 0) | (magnitude & 0x3F)));
  magnitude >>= 6;
  while (magnitude != 0) {
    out.push_back(static_cast<std::uint8_t>((magnitude > 0x7F ? 0x80 : 0) | (magnitude & 0x7F)));
    magnitude >>= 7;
  }
  return out;
}

// The 36-byte header holds four signature bytes, the version at 4, and the name, export and import
// counts and offsets at 12/16, 20/24 and 28/32. Names, imports and every export's serial data are
// written in that order. The export table comes last, because it needs the serial positions
// recorded on the way.
std::vector<std::uint8_t> build_unreal_package(const UnrealPackageSpec& spec) {
  const std::uint16_t v = spec.version;
  std::vector<std::uint8_t> out(36, 0);
  out[0] = 0xC1;
  out[1] = 0x83;
  out[2] = 0x2A;
  out[3] = 0x9E;
  put16le(out, 4, v);

  put32le(out, 12, static_cast<std::uint32_t>(spec.names.size()));
  put32le(out, 16, static_cast<std::uint32_t>(out.size()));
  for (const std::string& name : spec.names) {
    // From version 64 each name carries a length index that counts its terminating zero byte.
    if (v >= 64)
      append_bytes(out, unreal_index(static_cast<std::int32_t>(name.size() + 1)));
    append_text(out, name);
    out.push_back(0);
    append32(out, 0);  // object flags
  }

  put32le(out, 28, static_cast<std::uint32_t>(spec.importObjectNames.size()));
  put32le(out, 32, static_cast<std::uint32_t>(out.size()));
  for (std::int32_t objectName : spec.importObjectNames) {
    append_bytes(out, unreal_index(0));  // class package
    append_bytes(out, unreal_index(0));  // class name
    if (v >= 60)
      append32(out, 0);
    else
      append_bytes(out, unreal_index(0));
    append_bytes(out, unreal_index(objectName));
  }

  // The serialised objects, each with the leading fields the reader skips for this version.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> serials;
  for (const UnrealExportSpec& exported : spec.exports) {
    const auto start = static_cast<std::uint32_t>(out.size());
    if (v <= 39)
      out.insert(out.end(), 8, 0);
    if (v <= 59)
      out.insert(out.end(), 16, 0);
    append_bytes(out, unreal_index(0));
    if (v >= 120) {
      append_bytes(out, unreal_index(0));
      out.insert(out.end(), 8, 0);
    } else if (v >= 100) {
      out.insert(out.end(), 4, 0);
      append_bytes(out, unreal_index(0));
      out.insert(out.end(), 4, 0);
    } else if (v >= 62) {
      append_bytes(out, unreal_index(0));
      out.insert(out.end(), 4, 0);
    } else {
      append_bytes(out, unreal_index(0));
    }
    // The recorded span includes the leading fields. At version 68 a 100-byte payload takes 1 + 1
    // + 4 + 2 + 100 = 108 bytes, the same size unreal_first_serial computes.
    append_bytes(out, unreal_index(static_cast<std::int32_t>(exported.payload.size())));
    append_bytes(out, exported.payload);
    serials.emplace_back(start, static_cast<std::uint32_t>(out.size()) - start);
  }

  put32le(out, 20, static_cast<std::uint32_t>(spec.exports.size()));
  put32le(out, 24, static_cast<std::uint32_t>(out.size()));
  for (std::size_t i = 0; i < spec.exports.size(); i++) {
    const UnrealExportSpec& exported = spec.exports[i];
    append_bytes(out, unreal_index(exported.classIndex));
    append_bytes(out, unreal_index(0));  // super class
    if (v >= 60)
      append32(out, 0);  // group
    append_bytes(out, unreal_index(exported.objectName));
    append32(out, 0);  // object flags
    // Negative spec values fall back to the span recorded while writing, so a test can point an
    // entry at any offset or size.
    append_bytes(out, unreal_index(exported.serialSize >= 0 ? exported.serialSize
                                                            : static_cast<std::int32_t>(serials[i].second)));
    append_bytes(out, unreal_index(exported.serialOffset >= 0 ? exported.serialOffset
                                                              : static_cast<std::int32_t>(serials[i].first)));
  }
  out.insert(out.end(), 8, 0);  // room for the reader's look at the smallest possible entry
  return out;
}

// One export of class -1, whose object name is index 1 of the default name list, with the bytes as
// its payload and the recorded offset and size.
std::vector<std::uint8_t> wrap_umx(const std::vector<std::uint8_t>& bytes) {
  UnrealPackageSpec spec;
  spec.exports.push_back({-1, 1, bytes, -1});
  return build_unreal_package(spec);
}

}  // namespace korvane_test
