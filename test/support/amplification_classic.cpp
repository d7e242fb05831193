// Files of MOD family, S3M, XM, IT and the own format, MO3 and the other classic readers that declare the most data from the fewest bytes.
#include <algorithm>
#include <cstring>

#include "support/amplification_cases.hpp"
#include "support/byte_writer.hpp"
#include "support/chunk_writer.hpp"
#include "support/it_writer.hpp"
#include "support/med_writer.hpp"
#include "support/mo3_writer.hpp"
#include "support/mod_writer.hpp"
#include "support/pc_module_writers.hpp"
#include "support/s3m_writer.hpp"
#include "support/serial_fixture.hpp"
#include "support/st2_writer.hpp"
#include "support/symmod_writer.hpp"
#include "support/xm_writer.hpp"

namespace korvane_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every order names another pattern up to the highest number, every sample claims the longest
// length, and no pattern or sample data follows.
ModFileSpec LargestMod(std::uint8_t orders) {
  ModFileSpec spec;
  spec.songLength = orders;
  for (std::uint8_t i = 0; i < orders; i++)
    spec.orders[i] = i;
  spec.storedPatterns = 0;
  for (ModSampleSpec& sample : spec.samples) {
    sample.lengthWords = 0xFFFF;
    sample.rawData = true;
  }
  return spec;
}

Bytes Pt36(const Bytes& mod) {
  Bytes out = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'M', 'O', 'D', 'L', 'P', 'T', 'D', 'T'};
  append_be32(out, static_cast<std::uint32_t>(mod.size() + 12));
  out.insert(out.end(), mod.begin(), mod.end());
  return out;
}

Bytes Ice() {
  IceFileSpec spec;
  spec.mod = LargestMod(128);
  spec.mod.channels = 1;
  spec.trackCount = 255;
  for (std::uint8_t order = 0; order < 128; order++)
    spec.trackTable.push_back({order, static_cast<std::uint8_t>(order + 1), static_cast<std::uint8_t>(order + 2), 254});
  return build_ice(spec);
}

Bytes S3m() {
  S3mFileSpec spec;
  spec.UseChannels(32);
  spec.orders.clear();
  for (int pat = 0; pat < 254; pat++)
    spec.orders.push_back(static_cast<std::uint8_t>(pat));
  spec.patterns.assign(254, {});
  spec.samples.assign(99, S3mSampleSpec{});
  for (S3mSampleSpec& sample : spec.samples)
    sample.length = 0xFFFFFFFF;
  return build_s3m(spec);
}

// 256 patterns of 1,024 rows on 127 channels, each from a 9-byte header without data.
Bytes Xm() {
  XmFileSpec spec;
  spec.channels = 127;
  spec.orders.assign(256, 0);
  spec.patterns.assign(256, {1024, {}});
  XmInstrumentSpec instrument;
  XmSampleSpec sample;
  sample.lengthBytes = 0x7FFFFFFF;
  instrument.samples.assign(16, sample);
  spec.instruments.assign(4, instrument);
  return build_xm(spec);
}

// Patterns of 1,024 rows whose few packed bytes reach the last channel the format has.
Bytes ItFamily(bool ownFormat) {
  ItFileSpec spec;
  std::uint16_t patterns = 240;
  std::uint8_t lastChannel = 63;
  if (ownFormat) {
    spec.magic = "krz.";
    patterns = 4000;
    lastChannel = 126;
  }
  // One note in the first row; the rows after it are not stored.
  ItPatternSpec pattern;
  pattern.rows = 1024;
  pattern.packed = Bytes{static_cast<std::uint8_t>(0x80 | (lastChannel + 1)), 0x01, 60, 0x00};
  spec.patterns.assign(patterns, pattern);
  spec.orders = {0, 255};
  return build_it(spec);
}

// One pattern of 64 channels with a macro command on every cell, packed to a byte a cell, played by
// 4,000 orders; the macro sends sixteen stop messages, each of which opens every channel's filter.
// The walks that measure and seek cost far more per byte than the load.
Bytes ItMacroOnEveryCell() {
  ItFileSpec spec;
  spec.special = 0x08;  // MIDI macros stored
  Bytes macros(4896, 0);
  const std::string stops = "FCFCFCFCFCFCFCFCFCFCFCFCFCFCFCFC";
  std::copy(stops.begin(), stops.end(), macros.begin() + 9 * 32);  // the first parametered macro
  spec.afterTables = macros;
  Bytes packed;
  for (std::uint8_t c = 1; c <= 64; c++)
    packed.insert(packed.end(), {static_cast<std::uint8_t>(0x80 | c), 0x08, 26, 0x40});  // Z40
  packed.push_back(0);
  for (std::uint8_t c = 1; c <= 64; c++)
    packed.insert(packed.end(), {static_cast<std::uint8_t>(0x80 | c), 0x80});  // the last command again
  packed.push_back(0);
  for (int row = 2; row < 64; row++) {
    for (std::uint8_t c = 1; c <= 64; c++)
      packed.push_back(c);  // the last mask again
    packed.push_back(0);
  }
  ItPatternSpec pattern;
  pattern.packed = packed;
  spec.patterns = {pattern};
  spec.orders.assign(4000, 0);
  return build_it(spec);
}

// An own-format song of 4,000 orders of one empty pattern on 127 channels: the order list is a
// count whose entries the record leaves out, which reads as 4,000 zeros.
Bytes OwnFormatLongOrderListOfWideRows() {
  ItFileSpec spec;
  spec.magic = "krz.";
  spec.cwtv = 0x88E;
  ItPatternSpec pattern;
  pattern.entries.push_back({0, 126, 60, 1, {}, {}});
  spec.patterns = {pattern};
  Bytes count;
  append16(count, 4000);
  const std::string record = serial_record("zrkm", 1, {{"2", std::string(count.begin(), count.end())}});
  spec.ownData.assign(record.begin(), record.end());
  return build_it(spec);
}

// 240 patterns of 1,024 rows on 127 channels in packed song data.
Bytes Mo3() {
  Mo3FileSpec spec;
  spec.channels = 127;
  spec.patterns.assign(240, {1024, {}});
  spec.tracks = {{{64, {}}}};
  spec.instruments = {{"ins", 0}};
  spec.samples = {Mo3SampleSpec{}};
  return build_mo3(spec);
}

Bytes Stm() {
  STMFileSpec spec;
  spec.patternCount = 64;
  spec.orders.clear();
  for (std::uint8_t pat = 0; pat < 64; pat++)
    spec.orders.push_back(pat);
  for (ST2SampleSpec& sample : spec.samples)
    sample.length = 0xFFFF;
  Bytes bytes = build_stm(spec);
  bytes.resize(std::min<std::size_t>(bytes.size(), 1168));
  return bytes;
}

Bytes Stx() {
  STXFileSpec spec;
  spec.orders.clear();
  for (std::uint8_t pat = 0; pat < 64; pat++)
    spec.orders.push_back(pat);
  spec.patterns.resize(64);
  spec.samples.assign(96, ST2SampleSpec{});
  for (ST2SampleSpec& sample : spec.samples)
    sample.length = 0xFFFF;
  return build_stx(spec);
}

Bytes Composer669() {
  Composer669Spec spec;
  for (std::uint8_t order = 0; order < 128; order++)
    spec.orders[order] = order;
  spec.Cell(127, 0, 0);
  spec.samples.assign(64, PcSampleSpec{});
  for (PcSampleSpec& sample : spec.samples)
    sample.length = 0xFFFFF;
  return build_669(spec);
}

Bytes Mtm() {
  MTMSpec spec;
  spec.channels = 32;
  spec.orders.assign(128, 0);
  spec.tracks.resize(1);
  spec.patterns.assign(256, {});
  spec.samples.assign(255, PcSampleSpec{});
  for (PcSampleSpec& sample : spec.samples)
    sample.length = 0xFFFFF;
  return build_mtm(spec);
}

Bytes Ult() {
  ULTSpec spec;
  spec.channelByte = 31;
  spec.patternByte = 255;
  spec.orders.assign(256, 0);
  spec.samples.assign(255, PcSampleSpec{});
  for (PcSampleSpec& sample : spec.samples)
    sample.length = 0xFFFFFF;
  return build_ult(spec);
}

Bytes Far() {
  FARSpec spec;
  spec.orders.assign(256, 0);
  spec.patterns.assign(256, Bytes(2 + 64, 0));
  for (std::uint8_t slot = 0; slot < 64; slot++) {
    PcSampleSpec sample;
    sample.length = 0xFFFFFF;
    spec.samples.push_back({slot, sample});
  }
  return build_far(spec);
}

Bytes Ptm() {
  PTMSpec spec;
  spec.channels = 32;
  spec.orders.assign(256, 0);
  spec.patterns.assign(128, {});
  spec.samples.assign(255, PcSampleSpec{});
  for (PcSampleSpec& sample : spec.samples) {
    sample.flags = 1;
    sample.length = 0xFFFFFF;
  }
  return build_ptm(spec);
}

// One block header of the most tracks and lines the version stores, named by every entry of a
// block array of 4,000 entries.
Bytes Med(char version) {
  MedFileSpec spec;
  spec.version = version;
  const bool mmd0 = version == '0';
  // MMD0 and MMD1 songs play on up to 16 tracks.
  spec.blocks = {MedBlockSpec{1, static_cast<std::uint16_t>(version <= '1' ? 16 : 64), {}}};
  if (version >= '2') {
    spec.playSeqs = {{"", {0}, {}}};
    spec.sections = {0};
  }
  Bytes bytes = build_med(spec);
  constexpr std::uint16_t kBlocks = 4000;
  const std::uint32_t oldArray =
      (std::uint32_t{bytes[16]} << 24) | (std::uint32_t{bytes[17]} << 16) | (std::uint32_t{bytes[18]} << 8) | bytes[19];
  const std::uint32_t header = (std::uint32_t{bytes[oldArray]} << 24) | (std::uint32_t{bytes[oldArray + 1]} << 16) |
                               (std::uint32_t{bytes[oldArray + 2]} << 8) | bytes[oldArray + 3];
  if (mmd0) {
    bytes[header + 1] = 0xFF;  // 256 lines
  } else {
    bytes[header + 2] = 0x03;  // 1,024 lines
    bytes[header + 3] = 0xFF;
  }
  constexpr std::size_t kBlockCount = 52 + 504;
  bytes[kBlockCount] = kBlocks >> 8;
  bytes[kBlockCount + 1] = kBlocks & 0xFF;
  const auto array = static_cast<std::uint32_t>(bytes.size());
  bytes[16] = static_cast<std::uint8_t>(array >> 24);
  bytes[17] = static_cast<std::uint8_t>(array >> 16);
  bytes[18] = static_cast<std::uint8_t>(array >> 8);
  bytes[19] = static_cast<std::uint8_t>(array);
  for (std::uint16_t block = 0; block < kBlocks; block++)
    append_be32(bytes, header);
  return bytes;
}

// The most pattern bodies the reader keeps, each two bytes that ask for 1,024 rows of eight channels.
Bytes Okt() {
  std::vector<BigEndianChunk> chunks = {{"CMOD", {0, 1, 0, 1, 0, 1, 0, 1}},
                                        {"SAMP", Bytes(36 * 36, 0)},
                                        {"SPEE", {0, 6}},
                                        {"SLEN", {1, 0}},
                                        {"PLEN", {0, 1}},
                                        {"PATT", {0}}};
  for (int pat = 0; pat < 256; pat++)
    chunks.push_back({"PBOD", {0x04, 0x00}});
  for (std::size_t s = 0; s < 36; s++) {
    Bytes& samp = chunks[1].second;
    samp[s * 32 + 20] = 0x7F;  // length 0x7F000000
    samp[s * 32 + 29] = 64;
  }
  return build_be_chunks("OKTASONG", chunks);
}

// Virtual instruments that play an 11 KB sample from note 127 down to note 0 in twenty parts one
// after another: each renders about 1,500 times its source.
Bytes SymModVirtual() {
  SymFileSpec spec;
  spec.instruments = {sym_instrument("base")};
  for (int ins = 0; ins < 4; ins++) {
    std::vector<std::uint8_t> record(256, 0);
    put_text_at(record, 0, "ViRT", 4);
    record[15] = 20;  // parts
    record[17] = 20;
    record[19] = 4;      // virtual
    record[140] = 0x02;  // one part after another
    for (int part = 0; part < 20; part++)
      record[21 + 4 * part] = part == 0 ? 127 : 0;
    spec.instruments.push_back(record);
  }
  Bytes source(11000);
  for (std::size_t i = 0; i < source.size(); i++)
    source[i] = static_cast<std::uint8_t>(i * 7);
  spec.samples = {source};
  return build_symmod(spec);
}

}  // namespace

std::vector<AmplificationCase> classic_amplification_cases() {
  ModFileSpec mod = LargestMod(128);
  ModFileSpec wide = LargestMod(128);
  wide.tag = "32CH";
  wide.channels = 32;
  // A Soundtracker file names patterns up to 63 and samples up to 64 KB, and needs their bytes but 64 KB.
  ModFileSpec soundtracker = LargestMod(64);
  for (ModSampleSpec& sample : soundtracker.samples)
    sample.lengthWords = 1;
  return {
      {"MOD 128 patterns, 31 samples of 128 KB", build_mod(mod)},
      {"MOD 32 channels", build_mod(wide)},
      {"M15 64 patterns", build_m15(soundtracker)},
      {"PT36 128 patterns", Pt36(build_mod(mod))},
      {"ICE 255 tracks", Ice()},
      {"S3M 254 patterns of 32 channels, 99 samples", S3m()},
      {"XM 256 patterns of 1024 rows on 127 channels", Xm()},
      {"IT 240 patterns of 1024 rows on 64 channels", ItFamily(false)},
      {"Own format 4000 patterns of 1024 rows on 127 channels", ItFamily(true)},
      {"IT 4000 orders of a macro on every cell of 64 channels", ItMacroOnEveryCell()},
      {"Own format 4000 orders of an empty pattern on 127 channels", OwnFormatLongOrderListOfWideRows()},
      {"MO3 240 patterns of 1024 rows on 127 channels", Mo3()},
      {"STM 64 patterns", Stm()},
      {"STX 64 patterns, 96 samples", Stx()},
      {"669 128 patterns, 64 samples", Composer669()},
      {"MTM 256 patterns of 32 channels", Mtm()},
      {"ULT 256 patterns of 32 channels", Ult()},
      {"FAR 256 patterns", Far()},
      {"PTM 128 patterns of 32 channels", Ptm()},
      {"MED MMD0 4000 blocks naming one header", Med('0')},
      {"MED MMD1 4000 blocks naming one header", Med('1')},
      {"MED MMD2 4000 blocks naming one header", Med('2')},
      {"MED MMD3 4000 blocks naming one header", Med('3')},
      {"OKT 256 pattern bodies of 1024 rows", Okt()},
      {"SymMOD virtual instruments of 20 parts", SymModVirtual()},
  };
}

}  // namespace korvane_test
