// Files of the containers that declare the most data from the fewest bytes.
#include "support/amplification_cases.hpp"

#include <cstddef>

#include "support/byte_writer.hpp"
#include "support/container_writers.hpp"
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

}  // namespace

std::vector<AmplificationCase> container_amplification_cases() {
  return {
      {"MMCMP: one bit per byte over the largest output", MMCMPDensestBlock()},
      {"PP20: largest unpacked size from a few bytes", PP20LargestSize()},
      {"XPK: chunks of zeros under a 2 GB length", XPKLargestLength()},
      {"UMX: exports naming one module", UMXExports()},
  };
}

}  // namespace korvane_test
