// SNES BRR sample files: recognition, block decoding and the import into a sample slot.
#include "soundlib/samples/SampleFormatBRR.hpp"

#include <algorithm>

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

// A block is one header byte followed by 8 bytes that hold sixteen 4-bit values.
constexpr std::uint32_t kBlockSize = 9;
constexpr std::uint32_t kValuesPerBlock = 16;
// An optional 2-byte prefix before the blocks holds the loop start.
constexpr std::uint32_t kLoopPrefixSize = 2;
constexpr std::uint32_t kSampleRate = 32000;

// Filled in by CheckBRRFile: prefix is 0 or 2, and loop holds the loop flag that every block
// shares.
struct BRRLayout {
  std::uint32_t prefix = 0;
  std::uint32_t loopStart = 0;  // bytes into the block data
  bool loop = false;
};

// Header bit 0 ends the sample, bit 1 loops it, bits 2–3 choose the filter and bits 4–7 the shift.
constexpr bool IsEndBlock(std::uint8_t header) { return (header & 0x01) != 0; }
constexpr bool IsLoopBlock(std::uint8_t header) { return (header & 0x02) != 0; }
constexpr int FilterOf(std::uint8_t header) { return (header >> 2) & 3; }
constexpr int ShiftOf(std::uint8_t header) { return header >> 4; }

// Every check before anything is changed: size, loop prefix, and the flags of every block.
bool CheckBRRFile(zrk::IO::FileReader file, BRRLayout& layout) {
  const std::uint32_t length = file.length();
  // A file must hold at least one block and be under 64 KiB.
  if (length < kBlockSize || length >= 0x10000)
    return false;
  file.seek(0);
  // A length of 2 more than a multiple of 9 (for example 2 + 4 × 9 = 38) means a prefix with a
  // little-endian loop start in bytes. The loop start must fall on a block inside the file.
  if (length % kBlockSize == kLoopPrefixSize) {
    layout.prefix = kLoopPrefixSize;
    layout.loopStart = file.read_int_le<std::uint16_t>();
    if (layout.loopStart >= length || layout.loopStart % kBlockSize != 0)
      return false;
  } else if (length % kBlockSize != 0) {
    return false;
  }
  const std::uint32_t blocks = (length - layout.prefix) / kBlockSize;
  BRRBlock block;
  for (std::uint32_t i = 0; i < blocks; i++) {
    ReadBRRBlock(file, block);
    const std::uint8_t header = block[0];
    // The end flag must be set on the last block and only there, and shifts above 13 are refused.
    if (IsEndBlock(header) != (i == blocks - 1) || ShiftOf(header) > 13)
      return false;
    if (i == 0)
      layout.loop = IsLoopBlock(header);
    else if (IsLoopBlock(header) != layout.loop)
      return false;
  }
  return true;
}

}  // namespace

bool ReadBRRBlock(zrk::IO::FileReader& file, BRRBlock& block) {
  if (!file.read(block)) {
    block.fill(0);
    return false;
  }
  return true;
}

std::int16_t DecodeBRRNibble(std::uint8_t nibble, std::int16_t p1, std::int16_t p2, int shift, int filter) {
  // Nibbles 8–15 are negative: 15 becomes -1 and 8 becomes -8.
  const std::int32_t n = (nibble & 0x0F) > 7 ? (nibble & 0x0F) - 16 : (nibble & 0x0F);
  std::int32_t s;
  // For example, nibble 3 with shift 4 gives (3 × 16) >> 1 = 24. Shift 13, the only one above 12
  // that gets through, gives -2048 for negative nibbles and 0 otherwise.
  if (shift <= 12)
    s = (n * (1 << shift)) >> 1;
  else
    s = n < 0 ? -2048 : 0;
  // Filters 1–3 add weighted past values; filter 0 predicts nothing.
  switch (filter) {
  case 1: s += (p1 * 15) >> 5; break;
  case 2: s += ((p1 * 61) >> 6) + ((p2 * -15) >> 5); break;
  case 3: s += ((p1 * 115) >> 7) + ((p2 * -13) >> 5); break;
  default: break;
  }
  s = std::clamp(s, -32768, 32767);
  // The chip keeps 15 bits; doubling wraps, so its largest value comes out as -2.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(s * 2));
}

bool ImportBRRSampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file) {
  BRRLayout layout;
  if (sample == 0 || sample > MaxSamples || !CheckBRRFile(file, layout))
    return false;

  // Decoded aside and committed through the module, which stops the channels playing the slot's
  // old sample before its data is freed.
  file.seek(layout.prefix);
  ImportedSample imported(sndFile, sample);
  SampleRecord& record = imported.sample;
  record.ResetForType(ModTypeNone);
  record.m_flags = static_cast<std::uint16_t>((record.m_flags & ~SampleFlagStereo) | SampleFlag16Bit);
  // Sixteen values come from every 9 bytes; for example, 36 bytes gives 64 frames.
  record.m_length = (file.length() - layout.prefix) * kValuesPerBlock / kBlockSize;
  // The loop start is scaled by the same 16/9, and the loop runs to the sample's end.
  if (layout.loop)
    record.AssignLoop(layout.loopStart * kValuesPerBlock / kBlockSize, record.m_length, true, false, sndFile);
  record.m_c5Rate = kSampleRate;
  imported.SetName({});
  if (record.CreateData() == 0)
    return false;

  std::int16_t* out = record.Frames<std::int16_t>();
  std::int16_t p1 = 0, p2 = 0;
  BRRBlock block;
  // p1 and p2 carry across blocks, and each byte gives its high nibble first.
  for (std::uint32_t frame = 0; frame < record.m_length; frame += kValuesPerBlock) {
    ReadBRRBlock(file, block);
    const int shift = ShiftOf(block[0]), filter = FilterOf(block[0]);
    for (std::uint32_t i = 0; i < kValuesPerBlock; i++) {
      const std::uint8_t byte = block[1 + i / 2];
      const std::uint8_t nibble = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
      const std::int16_t value = DecodeBRRNibble(nibble, p1, p2, shift, filter);
      out[frame + i] = value;
      p2 = p1;
      p1 = value;
    }
  }
  record.AdaptToType(ModTypeIt, sndFile.GetType());
  return imported.CommitTo(sndFile, sample);
}

}  // namespace Korvane
