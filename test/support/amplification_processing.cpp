// SymMOD files whose instruments ask for the most sample processing from the fewest bytes: virtual
// instruments that render hundreds of megabytes and then filter them over and over, and virtual
// records that fail to render and fall back to a sample already processed.
#include <cstdint>
#include <vector>

#include "support/amplification_cases.hpp"
#include "support/byte_writer.hpp"
#include "support/symmod_writer.hpp"

namespace korvane_test {

namespace {

constexpr std::uint8_t kLoopRepeated = 8;
constexpr std::uint8_t kLoopFractions = 0x10;
constexpr std::uint8_t kPartsOneAfterAnother = 0x02;

// A virtual record of `parts` parts, each naming sample `source` (0-based); no parts fails to render.
Bytes VirtualRecord(std::uint8_t parts, std::uint8_t source) {
  Bytes record(256, 0);
  put_text_at(record, 0, "ViRT", 4);
  record[15] = parts;
  record[17] = 20;
  record[19] = 4;
  record[140] = kPartsOneAfterAnother;
  for (int part = 0; part < parts; part++) {
    record[21 + 4 * part] = part == 0 ? 127 : 0;  // note: the first part high, the others 127 semitones down
    record[23 + 4 * part] = source;
  }
  if (parts == 0)
    record[23] = source;
  return record;
}

Bytes Wave(std::size_t frames) {
  Bytes wave(frames);
  for (std::size_t i = 0; i < frames; i++)
    wave[i] = static_cast<std::uint8_t>(i * 7);
  return wave;
}

// Twenty parts one after another play a 4,130-frame sample 1,500 times slower: 119 M frames of
// 16-bit data, then filtered `passes` times.
AmplificationCase VirtualFiltered(std::int8_t passes) {
  SymFileSpec spec;
  Bytes record = VirtualRecord(20, 0);
  record[141] = static_cast<std::uint8_t>(passes);
  spec.instruments = {sym_instrument("base"), record};
  spec.samples = {Wave(4130)};
  return {passes < 0 ? "SymMOD virtual of 119 M frames under 128 difference passes"
                     : "SymMOD virtual of 119 M frames under 127 smoothing passes",
          build_symmod(spec)};
}

// A 4,080-frame loop written 255 more times (1 M frames), and ten virtual records that fail and fall back to that
// sample, each asking for its loop to be written 255 more times again.
AmplificationCase FailedVirtualsOnRepeatedLoop() {
  SymFileSpec spec;
  auto repeatAll = [](Bytes& record) {
    record[128] = kLoopRepeated;
    record[130] = 100;  // loop length 100 %
    record[131] = 255;  // repeats
    record[140] |= kLoopFractions;
  };
  Bytes base = sym_instrument("base");
  repeatAll(base);
  spec.instruments = {base};
  for (int ins = 0; ins < 10; ins++) {
    Bytes record = VirtualRecord(0, 0);
    repeatAll(record);
    spec.instruments.push_back(record);
  }
  spec.samples = {Wave(4080)};
  return {"SymMOD ten failed virtuals falling back to a loop repeated 255 times", build_symmod(spec)};
}

}  // namespace

std::vector<AmplificationCase> processing_amplification_cases() {
  return {VirtualFiltered(-128), VirtualFiltered(127), FailedVirtualsOnRepeatedLoop()};
}

}  // namespace korvane_test
