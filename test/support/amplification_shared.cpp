// Files of data named more than once that declare the most data from the fewest bytes: many offsets,
// block pointers, sample records or exports all naming one pattern, block or sound.
#include "support/amplification_cases.hpp"

#include <cstddef>

#include "support/byte_writer.hpp"
#include "support/container_writers.hpp"
#include "support/it_writer.hpp"
#include "support/med_writer.hpp"
#include "support/mo3_writer.hpp"

namespace korvane_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// 4,000 pattern offsets of an own-format file naming one 1,024-row pattern whose eight bytes use
// channel 127.
Bytes OwnFormatPatternOffsets() {
  ItFileSpec spec;
  spec.cwtv = 0x88E;
  spec.ownData = {'2', '2', '8'};
  ItPatternSpec pattern;
  pattern.rows = 1024;
  pattern.packed = Bytes{0xFF, 0x01, 60, 0, 0, 0, 0, 0};
  spec.patterns = {pattern};
  spec.storedPatNum = 4000;
  Bytes file = build_it(spec);
  name_first_everywhere(file, ItOffsetTable::Patterns);
  return file;
}

// IT-compressed 16-bit blocks that switch to one-bit codes at once: every further bit is a value.
Bytes OneBitPerValueITBlocks(std::size_t blocks) {
  Bytes data;
  for (std::size_t b = 0; b < blocks; b++) {
    LsbBitWriter bits;
    bits.put(0x10000, 17);  // width 1
    for (int i = 0; i < 0x4000; i += 8)
      bits.put(0, 8);
    const Bytes block = bits.bytes();
    append16(data, static_cast<std::uint16_t>(block.size()));
    data.insert(data.end(), block.begin(), block.end());
  }
  return data;
}

// 1,000 sample offsets naming one header of IT-compressed 16-bit data.
Bytes ITSampleOffsets() {
  ItFileSpec spec;
  ItSampleSpec sample;
  sample.flags = 0x01 | 0x02 | 0x08;
  sample.data = OneBitPerValueITBlocks(21);
  sample.length = 21 * 0x4000;
  spec.samples = {sample};
  spec.storedSmpNum = 1000;
  Bytes file = build_it(spec);
  name_first_everywhere(file, ItOffsetTable::Samples);
  return file;
}

// An MMD2 song whose 2,000 block array entries all name one 64-track block of 1,024 lines; its
// cells lie beyond the end of the file.
Bytes MEDBlockPointers() {
  MedFileSpec spec;
  spec.version = '2';
  spec.playSeqs = {{"", {0}, {}}};
  spec.sections = {0};
  spec.blocks.assign(2000, MedBlockSpec{1, 1, {}});
  spec.blocks[0].tracks = 64;
  Bytes file = build_med(spec);
  name_first_block_from(file, 1);
  // The first block: 64 tracks (written above), 1,024 lines, cells cut off with the file.
  std::size_t blockArray = 0;
  for (int i = 0; i < 4; i++)
    blockArray = (blockArray << 8) | file[16 + static_cast<std::size_t>(i)];
  std::size_t block = 0;
  for (int i = 0; i < 4; i++)
    block = (block << 8) | file[blockArray + static_cast<std::size_t>(i)];
  file[block + 2] = 0x03;
  file[block + 3] = 0xFF;
  file.resize(block + 8);
  return file;
}

// One raw 16-bit sample that declares as many frames as a short file may keep (its data ends after
// one frame), and 1,000 samples that say "same data as the sample before".
Bytes MO3SameData() {
  Mo3FileSpec spec;
  spec.patterns = {{64, {0, 0, 0, 0}}};
  spec.tracks = {{{64, {}}}};
  spec.instruments = {{"ins", 0}};
  Mo3SampleSpec first;
  first.length = 0x40000;
  first.flags = 0x01;  // raw, 16-bit
  first.data = {0, 0};
  spec.samples = {first};
  Mo3SampleSpec same;
  same.length = first.length;
  same.flags = 0x01;
  same.compressedSize = -1;
  spec.samples.insert(spec.samples.end(), 1000, same);
  return build_mo3(spec);
}

// 8,000 block table entries naming one block whose zero stream decodes one value per bit.
Bytes MMCMPBlockTable() {
  MmcmpBlockSpec block;
  block.flags = 0x0001;
  block.bitWidth = 0;
  const std::uint32_t output = 1200000;
  block.subBlocks = {{0, output}};
  block.data.assign(30000, 0);
  Bytes file = build_mmcmp(output, {block});
  const std::size_t entries = 8000;
  file.insert(file.begin() + 28, 4 * (entries - 1), 0);
  put16le(file, 12, static_cast<std::uint16_t>(entries));
  for (std::size_t entry = 0; entry < entries; entry++)
    put32le(file, 24 + 4 * entry, static_cast<std::uint32_t>(24 + 4 * entries));
  return file;
}

// 1,500 exports of a sound package naming one sound: an IT sample file of IT-compressed 16-bit data
// that decodes one value per bit.
Bytes UAXExports() {
  constexpr std::size_t kBlocks = 10;
  Bytes sound(80, 0);
  put_text_at(sound, 0, "IMPS", 4);
  sound[17] = 64;                  // global volume
  sound[18] = 0x01 | 0x02 | 0x08;  // present, 16-bit, compressed
  sound[19] = 64;
  sound[46] = 0x01;  // signed
  put32le(sound, 48, kBlocks * 0x4000);
  put32le(sound, 60, 8363);
  put32le(sound, 72, 80);
  const Bytes data = OneBitPerValueITBlocks(kBlocks);
  sound.insert(sound.end(), data.begin(), data.end());
  UnrealPackageSpec spec;
  spec.names = {"sound", "boom", "core", "class"};
  spec.exports = {{-1, 1, sound, -1}};
  return build_unreal_package_naming_first(spec, 1500);
}

}  // namespace

std::vector<AmplificationCase> shared_data_amplification_cases() {
  return {
      {"IT own format: pattern offsets naming one pattern", OwnFormatPatternOffsets()},
      {"IT: sample offsets naming one compressed header", ITSampleOffsets()},
      {"MED MMD2: block pointers naming one block", MEDBlockPointers()},
      {"MO3: samples with the same data as the one before", MO3SameData()},
      {"MMCMP: block table naming one block", MMCMPBlockTable()},
      {"UAX: exports naming one sound", UAXExports()},
  };
}

}  // namespace korvane_test
