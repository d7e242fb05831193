// The unpacker of X-Tracker's Huffman-packed delta samples, which the sample data decoder calls for
// DMF files: a code tree stored in pre-order, then one sign bit and one code per output byte.
#include <array>

#include "soundlib/samples/PackedSampleUnpackers.hpp"
#include "zrk/io_read/bitreader.hpp"

namespace Korvane {

namespace {

constexpr int kMaxNodes = 256;

struct DmfHuffmanTree {
  struct Node {
    int16_t left = -1;
    int16_t right = -1;
    uint8_t value = 0;
  };
  std::array<Node, kMaxNodes> nodes{};
  int count = 0;

  // Reads one subtree and returns its index; an index past the table means the tree was cut off.
  // Depth is bounded by the node limit.
  int16_t ReadNode(BitReader& bits) {
    if (count >= kMaxNodes)
      return kMaxNodes;
    const auto index = static_cast<int16_t>(count++);
    nodes[index].value = static_cast<uint8_t>(bits.read_bits(7));
    const bool hasLeft = bits.read_bits(1) != 0;
    const bool hasRight = bits.read_bits(1) != 0;
    if (hasLeft)
      nodes[index].left = ReadNode(bits);
    if (hasRight)
      nodes[index].right = ReadNode(bits);
    return index;
  }

  bool HasBothChildren(int index) const { return nodes[index].left >= 0 && nodes[index].right >= 0; }
};

}  // namespace

uint32_t UnpackDmfHuffman(const zrk::IO::FileReader& file, std::byte* dest, uint32_t destSize) {
  BitReader bits{zrk::IO::FileReader(file)};
  const zrk::IO::pos_type start = bits.byte_position();
  try {
    DmfHuffmanTree tree;
    tree.ReadNode(bits);
    if (tree.HasBothChildren(0)) {
      uint8_t sum = 0, delta = 0;
      for (uint32_t i = 0; i < destSize; i++) {
        const bool negative = bits.read_bits(1) != 0;
        int node = 0;
        do {
          node = bits.read_bits(1) ? tree.nodes[node].right : tree.nodes[node].left;
          if (node >= kMaxNodes)
            break;
          delta = tree.nodes[node].value;
        } while (tree.HasBothChildren(node));
        sum = static_cast<uint8_t>(sum + (negative ? static_cast<uint8_t>(~delta) : delta));
        dest[i] = std::byte{sum};
      }
    }
  } catch (const BitReader::eof&) {
    // A short stream keeps what was decoded; the rest of the sample stays as it was.
  }
  return static_cast<uint32_t>(bits.byte_position() - start);
}

}  // namespace Korvane
