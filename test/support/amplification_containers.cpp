// Files of the containers that declare the most data from the fewest bytes.
#include "support/amplification_cases.hpp"

#include <cstddef>
#include <string>

#include "support/byte_writer.hpp"
#include "support/container_writers.hpp"
#include "support/galaxy_writer.hpp"
#include "support/it_writer.hpp"

namespace korvane_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One packed block whose zero stream decodes one byte per bit, over the largest output the header
// may claim.
Bytes MMCMPDensestBlock() {
  MmcmpBlockSpec block;
  block.flags = 0x0001;
  block.bitWidth = 0;
  block.data.assign(60000, 0);
  const std::uint32_t output = 0x7FFFFFFF;
  block.subBlocks = {{0, 20 * 60000}};
  return build_mmcmp(output, {block});
}

// A stream of a few bytes that claims the largest 24-bit unpacked size.
Bytes PP20LargestSize() {
  MsbBitWriter bits;
  bits.put(1, 1);  // a match
  bits.put(0, 2);
  bits.put(0, 9);
  return build_pp20(bits, 0xFFFFFF);
}

// Packed chunks of zeros under a header that claims 2 GB.
Bytes XPKLargestLength() {
  std::vector<XpkChunkSpec> chunks(12, sqsh_pack(Bytes(4096, 0)));
  return build_xpk(0x7FFFFFFF, chunks);
}

// A music package whose 2,500 exports all name one module.
Bytes UMXExports() {
  ItFileSpec module;
  module.patterns.resize(1);
  const Bytes it = build_it(module);
  UnrealPackageSpec spec;
  spec.exports = {{-1, 1, it, -1}};
  return build_unreal_package_naming_first(spec, 2500);
}

// A music package whose 200 exports all name one object name of 64 KiB, every byte of which takes
// three bytes in UTF-8: a name is decoded once and the entries share it.
Bytes UMXSharedLongName() {
  UnrealPackageSpec spec;
  spec.names = {"music", std::string(std::size_t{1} << 16, '\x80'), "core", "class"};
  spec.exports = {{-1, 1, build_it(ItFileSpec{}), -1}};
  return build_unreal_package_naming_first(spec, 200);
}

// An IT whose `count` sample offsets all name one 8-bit sample of `length` frames that has no data of
// its own: it reads whatever follows the module, so inside a container it takes its bytes from what
// the unpacker made after the module.
Bytes ITSamplesReadingOn(std::uint16_t count, std::uint32_t length) {
  ItFileSpec spec;
  ItSampleSpec sample;
  sample.length = length;
  spec.samples = {sample};
  spec.storedSmpNum = count;
  Bytes file = build_it(spec);
  name_first_everywhere(file, ItOffsetTable::Samples);
  return file;
}

}  // namespace

// The module above, then one stored byte at the last place the unpacker allows, 20 times the file's
// size: everything between is zero-filled by the unpacker.
Bytes mmcmp_far_gap(std::size_t fileBytes, std::uint16_t samples) {
  const Bytes it = ITSamplesReadingOn(samples, static_cast<std::uint32_t>(18 * fileBytes));
  MmcmpBlockSpec module;
  module.subBlocks = {{0, static_cast<std::uint32_t>(it.size())}};
  module.data = it;
  const auto unpacked = static_cast<std::uint32_t>(20 * fileBytes);
  MmcmpBlockSpec far;
  far.subBlocks = {{unpacked - 1, 1}};
  far.data = {0};
  Bytes file = build_mmcmp(unpacked, {module, far});
  file.resize(fileBytes);
  return file;
}

// The module above in a stored chunk, then packed chunks of back references that repeat the last
// byte 47 times for every 20 bits, about 19 bytes for each byte of the file.
Bytes xpk_back_references(std::size_t fileBytes, std::uint16_t samples) {
  const Bytes it = ITSamplesReadingOn(samples, static_cast<std::uint32_t>(12 * fileBytes));
  std::vector<XpkChunkSpec> chunks(1);
  chunks[0].type = 0;
  chunks[0].data = it;
  std::uint32_t unpacked = static_cast<std::uint32_t>(it.size());
  MsbBitWriter bits;
  for (std::uint32_t made = 1; made < 0xFFFF; made += 47) {
    bits.put(1, 1);    // a back reference
    bits.put(0xF, 4);  // of 16 + ...
    bits.put(31, 5);   // ... 31 bytes
    bits.put(0, 2);    // at an 8-bit distance
    bits.put(0, 8);    // of 1
  }
  const XpkChunkSpec repeat = sqsh_chunk(0, 0xFFFF, bits);
  std::size_t size = 36 + 8 + it.size();
  while (size + 8 + repeat.data.size() + 4 <= fileBytes) {
    chunks.push_back(repeat);
    unpacked += 0xFFFF;
    size += 8 + ((repeat.data.size() + 3) & ~std::size_t{3});
  }
  return build_xpk(unpacked, chunks);
}

// A Galaxy song with `extra` bytes of noise in a chunk of their own, then `repeats` x 32,768 empty
// "PATT" chunks, eight bytes each that deflate to next to nothing: the reader indexes every chunk and
// walks the ones of each id it looks for.
Bytes j2b_empty_chunks(std::size_t repeats, std::size_t extra) {
  GalaxySong song;
  if (extra != 0) {
    Bytes noise(extra);
    std::uint32_t state = 1;
    for (auto& byte : noise) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    song.extraChunks = {{"JUNK", noise}};
  }
  Bytes head = build_galaxy_riff(song);
  Bytes unit;
  for (int i = 0; i < 32768; i++) {
    append_text(unit, "PATT");
    append32(unit, 0);
  }
  put32le(head, 4, static_cast<std::uint32_t>(head.size() - 8 + repeats * unit.size()));
  return build_galaxy_muse_repeating(head, unit, repeats);
}

std::vector<AmplificationCase> container_amplification_cases() {
  return {
      {"MMCMP: one bit per byte over the largest output", MMCMPDensestBlock()},
      {"PP20: largest unpacked size from a few bytes", PP20LargestSize()},
      {"XPK: chunks of zeros under a 2 GB length", XPKLargestLength()},
      {"UMX: exports naming one module", UMXExports()},
      {"UMX: exports sharing one long name", UMXSharedLongName(), 8},
      // 1,000 samples of 18 or 12 times the file: more than the packed file allows, less than what
      // it unpacks to.
      {"MMCMP: a module and one byte at 20 times the file, the rest zero-filled", mmcmp_far_gap(16384, 1000)},
      {"XPK: a module and back references 19 times the file", xpk_back_references(24576, 1000)},
      {"J2B: 6 million empty chunks inflated 640 to 1", j2b_empty_chunks(192, 0)},
      // 64 KB that do not deflate keep the file at the most inflation the reader accepts (32 to 1).
      {"J2B: 262,144 empty chunks at the largest ratio accepted", j2b_empty_chunks(8, 65536)},
  };
}

}  // namespace korvane_test
