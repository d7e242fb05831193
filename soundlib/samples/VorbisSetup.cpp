// The Vorbis set-up header walked field by field as the decoder reads it, adding up what the decoder
// allocates for each codebook, floor, residue and mapping.
#include "soundlib/samples/VorbisSetup.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace Korvane {

namespace {

// The fields of a header packet, packed from the least significant bit of each byte up. A read that
// runs past the end reads 0 and fails, and so does every later one.
class HeaderBits {
public:
  explicit HeaderBits(std::span<const std::uint8_t> packet) : m_packet(packet) {}

  std::uint32_t Read(unsigned bits) {
    if (m_failed || bits > BitCount() - m_position) {
      m_failed = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (unsigned got = 0; got < bits;) {
      const unsigned offset = static_cast<unsigned>(m_position % 8);
      const unsigned take = std::min(8 - offset, bits - got);
      value |= std::uint64_t{(m_packet[m_position / 8] >> offset) & ((1u << take) - 1)} << got;
      got += take;
      m_position += take;
    }
    return static_cast<std::uint32_t>(value);
  }
  void Skip(std::uint64_t bits) {
    if (bits > BitCount() - m_position)
      m_failed = true;
    m_position = std::min(m_position + bits, BitCount());
  }
  // Whole bytes after the one being read: the decoder checks a long table against these first.
  std::uint64_t BytesLeft() const { return m_packet.size() - (m_position + 7) / 8; }
  bool Failed() const { return m_failed; }

private:
  std::uint64_t BitCount() const { return std::uint64_t{m_packet.size()} * 8; }

  std::span<const std::uint8_t> m_packet;
  std::uint64_t m_position = 0;
  bool m_failed = false;
};

// What one allocation of `bytes` takes from the heap: a header word, rounded up to 16 bytes.
constexpr std::uint64_t HeapBlock(std::uint64_t bytes) {
  return std::max<std::uint64_t>(32, (bytes + 8 + 15) / 16 * 16);
}

// The decoder's records, as measured: a floor of type 1 takes about 2.5 KB with its look-up record,
// one of type 0 little besides the two curve maps it builds when first used (33 KB for the longest
// blocks), a residue about 3 KB besides its decode map, a mapping about 3.2 KB, and a codebook under
// 200 bytes besides its tables.
constexpr std::uint64_t kFloor1Bytes = 4 << 10;
constexpr std::uint64_t kFloor0Bytes = 40 << 10;
constexpr std::uint64_t kResidueBytes = 4 << 10;
constexpr std::uint64_t kMappingBytes = 4 << 10;
constexpr std::uint64_t kCodebookBytes = 256;
// The first-level decode table of a codebook has at most 2^8 entries of 4 bytes.
constexpr std::uint64_t kFirstTableBytes = 4 << 8;

// The work of a frame beyond what every stream does, in thousandths of a frame of a plain stereo
// stream (floors of type 1 in use in both channels: 20 ns in Release), as measured with streams that
// make the decoder do only that (bench/vorbis_decode.cpp, 8,192-sample blocks):
// - a floor of type 0 turns its line spectral pairs into a curve in every channel, order / 2 steps
//   of two products and an exponential a value: 21 ns and 0.62 ns per order, a channel (order 255
//   in stereo: 380 ns a frame, order 32: 105 ns);
// - a coupling step turns two channels' values into each other: 1.1 ns (256 steps: 310 ns);
// - a residue goes through its partitions in every stage and channel, reading a codeword or not:
//   7.4 ns each where the stage has a codebook, 2.2 where it has none (partitions of one value, 8
//   stages, stereo: 140 ns), and adds 1.6 ns per value, stage and channel its codebooks decode.
// Coupling and stages cost this even where a packet is one byte: the frames a stream may decode to
// are divided by the work (`VorbisDecoder::MaxFrames`).
constexpr std::uint64_t kPlainFrameWork = 1000;
constexpr std::uint64_t kFloor0Work = 1000;           // per channel
constexpr std::uint64_t kFloor0OrderWork = 30;        // per order and channel
constexpr std::uint64_t kCouplingStepWork = 55;       // per step
constexpr std::uint64_t kResiduePartitionWork = 370;  // per partition, stage and channel
constexpr std::uint64_t kResidueValueWork = 80;       // per value, stage and channel

constexpr std::uint32_t kCodebookSync = 0x564342;
constexpr std::uint32_t kLongestCodeword = 32;
constexpr std::uint32_t kMostFloor1Posts = 63;

struct Codebook {
  std::uint32_t dimensions = 0;
  std::uint32_t entries = 0;
  std::uint64_t used = 0;  // entries with a codeword
  std::uint32_t lookupType = 0;
};

unsigned BitWidth(std::uint64_t value) { return static_cast<unsigned>(std::bit_width(value)); }

// Codeword lengths, and how many entries have one.
std::optional<std::uint64_t> ReadCodewordLengths(HeaderBits& bits, std::uint32_t entries) {
  if (bits.Read(1)) {
    // Ordered: runs of entries of one length each, every run one bit longer than the last.
    std::uint64_t entry = 0;
    for (std::uint32_t length = bits.Read(5) + 1; entry < entries; length++) {
      const std::uint64_t run = bits.Read(BitWidth(entries - entry));
      if (bits.Failed() || length > kLongestCodeword || run > entries - entry ||
          (run > 0 && ((run - 1) >> (length - 1)) > 1))
        return std::nullopt;
      entry += run;
    }
    return entries;
  }
  const bool sparse = bits.Read(1) != 0;
  if ((std::uint64_t{entries} * (sparse ? 1 : 5) + 7) / 8 > bits.BytesLeft())
    return std::nullopt;
  if (!sparse) {
    bits.Skip(std::uint64_t{entries} * 5);
    return entries;
  }
  std::uint64_t used = 0;
  for (std::uint32_t entry = 0; entry < entries; entry++) {
    if (bits.Read(1)) {
      bits.Skip(5);
      used++;
    }
  }
  return used;
}

// Reads a codebook and adds its tables: the lengths (a byte per entry) and values (8 bytes each) of
// the header, then the decode tables for the entries in use (codewords, entry numbers, lengths, a
// first-level table, and 4 bytes per dimension when it has a value table), and the codeword list the
// decoder sorts them with.
bool ReadCodebook(HeaderBits& bits, Codebook& book, std::uint64_t& memory, bool& tooDear) {
  if (bits.Read(24) != kCodebookSync)
    return false;
  book.dimensions = bits.Read(16);
  book.entries = bits.Read(24);
  if (bits.Failed() || BitWidth(book.dimensions) + BitWidth(book.entries) > 24)
    return false;
  const std::optional<std::uint64_t> used = ReadCodewordLengths(bits, book.entries);
  if (!used)
    return false;
  if (*used > MaxVorbisCodebookEntries) {
    tooDear = true;
    return false;
  }
  book.used = *used;

  book.lookupType = bits.Read(4);
  std::uint64_t values = 0;
  if (book.lookupType == 1 || book.lookupType == 2) {
    bits.Skip(32 + 32);  // minimum and step
    const std::uint32_t valueBits = bits.Read(4) + 1;
    bits.Skip(1);  // sequence flag
    if (bits.Failed())
      return false;
    values = book.lookupType == 2 ? std::uint64_t{book.entries} * book.dimensions
                                  : VorbisLatticeSide(book.entries, book.dimensions);
    if ((values * valueBits + 7) / 8 > bits.BytesLeft())
      return false;
    bits.Skip(values * valueBits);
  } else if (book.lookupType != 0) {
    return false;
  }
  if (bits.Failed())
    return false;
  // The decoder looks for the side of a lattice of no dimensions for ever.
  if (book.lookupType == 1 && book.dimensions == 0 && book.used > 0) {
    tooDear = true;
    return false;
  }

  memory += kCodebookBytes + HeapBlock(book.entries) + (book.lookupType != 0 ? HeapBlock(8 * values) : 0);
  if (*used > 0) {
    memory += 3 * HeapBlock(4 * *used) + HeapBlock(*used) + HeapBlock(kFirstTableBytes);
    if (book.lookupType != 0)
      memory += HeapBlock(4 * *used * book.dimensions);
  }
  return true;
}

// The dearest floor, residue and mapping of a set-up: a packet uses one mapping, and each channel one
// floor and one residue of it.
struct FrameWork {
  std::uint64_t floor = 0;    // per channel
  std::uint64_t residue = 0;  // per channel
  std::uint64_t mapping = 0;
};

bool ReadFloor(HeaderBits& bits, const std::vector<Codebook>& books, VorbisSetupCost& cost, FrameWork& work) {
  const std::uint32_t type = bits.Read(16);
  if (type == 0) {
    const std::uint32_t order = bits.Read(8);
    const std::uint32_t rate = bits.Read(16);
    const std::uint32_t barkMap = bits.Read(16);
    bits.Skip(6 + 8);  // amplitude bits and offset
    const std::uint32_t bookCount = bits.Read(4) + 1;
    if (bits.Failed() || order < 1 || rate < 1 || barkMap < 1)
      return false;
    for (std::uint32_t i = 0; i < bookCount; i++) {
      const std::uint32_t book = bits.Read(8);
      if (bits.Failed() || book >= books.size() || books[book].lookupType == 0 || books[book].dimensions < 1)
        return false;
    }
    cost.memory += kFloor0Bytes;
    work.floor = std::max(work.floor, kFloor0Work + order * kFloor0OrderWork);
    return true;
  }
  if (type != 1)
    return false;

  const std::uint32_t partitions = bits.Read(5);
  std::array<std::uint32_t, 32> partitionClass{};
  std::uint32_t classes = 0;
  for (std::uint32_t j = 0; j < partitions; j++) {
    partitionClass[j] = bits.Read(4);
    classes = std::max(classes, partitionClass[j] + 1);
  }
  std::array<std::uint32_t, 16> classDimensions{};
  for (std::uint32_t j = 0; j < classes; j++) {
    classDimensions[j] = bits.Read(3) + 1;
    const std::uint32_t subclassBits = bits.Read(2);
    if (subclassBits != 0 && bits.Read(8) >= books.size())
      return false;
    for (std::uint32_t k = 0; k < (1u << subclassBits); k++) {
      if (bits.Read(8) > books.size())  // stored plus one, 0 for none
        return false;
    }
  }
  bits.Skip(2);  // multiplier
  const std::uint32_t rangeBits = bits.Read(4);
  std::vector<std::uint32_t> posts = {0, 1u << rangeBits};
  for (std::uint32_t j = 0; j < partitions; j++) {
    for (std::uint32_t k = 0; k < classDimensions[partitionClass[j]]; k++) {
      if (posts.size() - 2 >= kMostFloor1Posts)
        return false;
      posts.push_back(bits.Read(rangeBits));
    }
  }
  if (bits.Failed())
    return false;
  // Repeated positions would make segments of no length.
  std::sort(posts.begin(), posts.end());
  if (std::adjacent_find(posts.begin(), posts.end()) != posts.end())
    return false;
  cost.memory += kFloor1Bytes;
  return true;
}

// Reads a residue and adds its records and its decode map: one entry of a pointer and of a table of
// one number per dimension of its classification codebook, for each of partitions^dimensions values.
bool ReadResidue(HeaderBits& bits, const std::vector<Codebook>& books, std::uint64_t& memory, FrameWork& work,
                 bool& tooDear) {
  const std::uint32_t type = bits.Read(16);
  if (type > 2)
    return false;
  const std::uint32_t begin = bits.Read(24);
  const std::uint32_t end = bits.Read(24);
  const std::uint32_t partitionSize = bits.Read(24) + 1;
  const std::uint32_t partitions = bits.Read(6) + 1;
  const std::uint32_t classBook = bits.Read(8);
  if (bits.Failed())
    return false;
  std::uint64_t stageBooks = 0;
  std::uint64_t stageTables = 0;
  unsigned stages = 0;
  for (std::uint32_t j = 0; j < partitions; j++) {
    std::uint32_t cascade = bits.Read(3);
    if (bits.Read(1))
      cascade |= bits.Read(5) << 3;
    stageBooks += static_cast<std::uint64_t>(std::popcount(cascade));
    stages = std::max(stages, BitWidth(cascade));
    if (cascade != 0)
      stageTables += HeapBlock(8 * BitWidth(cascade));
  }
  for (std::uint64_t j = 0; j < stageBooks; j++) {
    const std::uint32_t book = bits.Read(8);
    if (bits.Failed() || book >= books.size() || books[book].lookupType == 0)
      return false;
    // A residue of type 0 reads partition size / dimensions codewords of a stage codebook for a
    // partition: none when the codebook has more dimensions, and yet the decoder steps through them
    // all for every partition (a second for a packet of 4 bytes); without dimensions it divides by 0.
    // No encoder writes either.
    const Codebook& stage = books[book];
    if (type == 0 && stage.used > 0 && (stage.dimensions == 0 || stage.dimensions > partitionSize)) {
      tooDear = true;
      return false;
    }
  }
  if (bits.Failed() || classBook >= books.size() || books[classBook].dimensions < 1)
    return false;
  // partitions^dimensions classification values, no more than the codebook's entries.
  std::uint64_t values = 1;
  for (std::uint32_t d = 0; d < books[classBook].dimensions; d++) {
    values *= partitions;
    if (values > books[classBook].entries)
      return false;
  }
  memory += kResidueBytes + HeapBlock(8 * partitions) + stageTables + HeapBlock(8 * values) +
            values * HeapBlock(4 * std::uint64_t{books[classBook].dimensions});
  // The decoder cuts the range to the block, so that it holds at most one partition per value.
  if (end > begin)
    work.residue = std::max(work.residue, stages * (kResiduePartitionWork / partitionSize + kResidueValueWork));
  return true;
}

// Reads a mapping: its submaps, and its coupling steps, each of which goes through two channels of
// every block.
bool ReadMapping(HeaderBits& bits, unsigned channels, FrameWork& work) {
  if (bits.Read(16) != 0)
    return false;
  const std::uint32_t submaps = bits.Read(1) ? bits.Read(4) + 1 : 1;
  const std::uint32_t steps = bits.Read(1) ? bits.Read(8) + 1 : 0;
  bits.Skip(std::uint64_t{steps} * 2 * BitWidth(channels - 1));
  bits.Skip(2);
  if (submaps > 1)
    bits.Skip(std::uint64_t{channels} * 4);
  bits.Skip(std::uint64_t{submaps} * 3 * 8);  // time placeholder, floor and residue of each submap
  work.mapping = std::max(work.mapping, steps * kCouplingStepWork);
  return !bits.Failed();
}

// The set-up read, or nothing: `tooDear` tells a set-up the decoder would spend too much on.
std::optional<VorbisSetupCost> ReadSetup(std::span<const std::uint8_t> packet, unsigned channels, bool& tooDear) {
  if (channels == 0)
    return std::nullopt;
  HeaderBits bits(packet);
  if (bits.Read(8) != 5)
    return std::nullopt;
  bits.Skip(6 * 8);  // "vorbis"
  std::vector<Codebook> books(bits.Read(8) + 1);
  VorbisSetupCost cost;
  for (Codebook& book : books) {
    if (!ReadCodebook(bits, book, cost.memory, tooDear))
      return std::nullopt;
  }
  // Time-domain transforms: placeholders, all of type 0.
  for (std::uint32_t count = bits.Read(6) + 1; count > 0; count--) {
    if (bits.Read(16) != 0)
      return std::nullopt;
  }
  FrameWork work;
  for (std::uint32_t count = bits.Read(6) + 1; count > 0; count--) {
    if (!ReadFloor(bits, books, cost, work))
      return std::nullopt;
  }
  for (std::uint32_t count = bits.Read(6) + 1; count > 0; count--) {
    if (!ReadResidue(bits, books, cost.memory, work, tooDear))
      return std::nullopt;
  }
  // The mappings' records; what follows them (the modes) takes a few bytes each.
  const std::uint32_t mappings = bits.Read(6) + 1;
  cost.memory += mappings * kMappingBytes;
  for (std::uint32_t count = mappings; count > 0; count--) {
    if (!ReadMapping(bits, channels, work))
      return std::nullopt;
  }
  // Work under a plain frame's is not counted, so that encoders' set-ups (three stages over
  // partitions of 16 or 32 values and a coupling step: 0.7 of a frame) keep every frame the bound
  // gives a plain stream; any frame then costs less than twice the work counted.
  const std::uint64_t extra = channels * (work.floor + work.residue) + work.mapping;
  cost.frameWork = static_cast<std::uint32_t>(1 + extra / kPlainFrameWork);
  return cost;
}

}  // namespace

std::uint64_t VorbisLatticeSide(std::uint32_t entries, std::uint32_t dimensions) {
  if (dimensions == 0)
    return 0;
  const auto fits = [&](std::uint64_t side) {
    std::uint64_t power = 1;
    for (std::uint32_t d = 0; d < dimensions && power <= entries; d++)
      power *= side;
    return power <= entries;
  };
  std::uint64_t low = 0;
  std::uint64_t high = entries;
  while (low < high) {
    const std::uint64_t middle = low + (high - low + 1) / 2;
    if (fits(middle))
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

VorbisSetupReading ReadVorbisSetupCost(std::span<const std::uint8_t> packet, unsigned channels) {
  bool tooDear = false;
  const std::optional<VorbisSetupCost> cost = ReadSetup(packet, channels, tooDear);
  if (cost)
    return {VorbisSetupVerdict::Read, *cost};
  return {tooDear ? VorbisSetupVerdict::TooDear : VorbisSetupVerdict::Malformed, {}};
}

}  // namespace Korvane
