// Cost of decoding Vorbis streams whose set-ups make the reference decoder work without reading bits:
// each row decodes a stream built by the test writers in one shape and reports the processor time per
// frame, per second of audio at 48 kHz, and per unit of the work the set-up reader counts for a frame.
// The rows size the weights of that count (VorbisSetup.cpp): every row's time per unit of work stays
// near the plain stream's, so that the frames-per-byte bound divided by the work holds every stream to
// the time of a plain one. Run by hand, in Release.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/samples/VorbisDecoder.hpp"
#include "support/audio_encoders.hpp"
#include "zrk/io_read/filereader.hpp"

namespace {

using namespace Korvane;
using korvane_test::VorbisSetupHazard;
using korvane_test::VorbisStreamShape;

// Longest blocks, packets that use every floor and make the residues decode.
VorbisStreamShape Dear(std::uint8_t channels) {
  VorbisStreamShape shape;
  shape.channels = channels;
  shape.shortBlockExponent = 13;
  shape.longBlockExponent = 13;
  shape.residuePackets = 40;
  return shape;
}

// Residues of partitions of one value over the whole block, in 8 stages whose codebooks are empty:
// a call per partition and stage that reads nothing.
VorbisStreamShape EmptyStages(std::uint8_t channels, std::uint8_t type) {
  VorbisStreamShape shape = Dear(channels);
  shape.hazard = VorbisSetupHazard::EmptyBookInResidue;
  shape.residueType = type;
  shape.residueEnd = 0xFFFFFF;
  shape.residuePartitionSize = 1;
  shape.residueStages = 0xFF;
  shape.classBookDimensions = 8192;
  return shape;
}

struct Row {
  const char* name;
  VorbisStreamShape shape;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  const auto add = [&](const char* name, VorbisStreamShape shape) { rows.push_back({name, shape}); };
  VorbisStreamShape plain = Dear(1);
  plain.residuePackets = 0;
  plain.silentPackets = 200;
  add("silent mono", plain);
  plain.channels = 2;
  add("silent stereo", plain);
  plain.shortBlockExponent = plain.longBlockExponent = 6;
  plain.silentPackets = 20000;
  add("silent stereo, blocks of 64", plain);
  add("floors in use, stereo", Dear(2));

  VorbisStreamShape floor0 = Dear(2);
  floor0.floor0Order = 255;
  add("floor 0 of order 255, stereo", floor0);
  floor0.channels = 1;
  add("floor 0 of order 255, mono", floor0);
  floor0.floor0Order = 32;
  add("floor 0 of order 32, mono", floor0);
  floor0.channels = 2;
  add("floor 0 of order 32, stereo", floor0);

  VorbisStreamShape coupled = Dear(2);
  coupled.couplingSteps = 64;
  add("64 coupling steps", coupled);
  coupled.couplingSteps = 256;
  add("256 coupling steps", coupled);
  coupled.residuePackets = 0;
  coupled.silentPackets = 40;
  add("256 coupling steps, silent", coupled);

  add("residue 0, 8 empty stages, partitions of 1, mono", EmptyStages(1, 0));
  add("residue 0, 8 empty stages, partitions of 1, stereo", EmptyStages(2, 0));
  add("residue 1, 8 empty stages, partitions of 1, stereo", EmptyStages(2, 1));
  add("residue 2, 8 empty stages, partitions of 1, stereo", EmptyStages(2, 2));
  VorbisStreamShape twoSubmaps = EmptyStages(2, 0);
  twoSubmaps.submaps = 2;
  twoSubmaps.residues = 2;
  add("residue 0, 8 empty stages, 2 submaps", twoSubmaps);
  VorbisStreamShape noStages = EmptyStages(2, 0);
  noStages.residueStages = 0x80;
  add("residue 0, 7 stages not coded, partitions of 1, stereo", noStages);

  // Stage codebooks of one bit per entry: the packet's bits, not the set-up, bound the work.
  for (const std::uint8_t type : {0, 1, 2}) {
    VorbisStreamShape read = EmptyStages(2, type);
    read.hazard = VorbisSetupHazard::None;
    read.stageBookDimensions = 1;
    read.residuePacketBytes = 8 * 4096 * 2 / 8 + 16;
    rows.push_back({type == 0   ? "residue 0, 8 stages of a 1-bit codebook, stereo"
                    : type == 1 ? "residue 1, 8 stages of a 1-bit codebook, stereo"
                                : "residue 2, 8 stages of a 1-bit codebook, stereo",
                    read});
  }
  VorbisStreamShape wide = EmptyStages(2, 0);
  wide.hazard = VorbisSetupHazard::None;
  wide.residuePartitionSize = 4096;
  wide.stageBookDimensions = 4096;
  add("residue 0, 8 stages of 4,096 dimensions, partitions of 4,096", wide);
  wide.residueType = 1;
  add("residue 1, 8 stages of 4,096 dimensions, partitions of 4,096", wide);
  wide.residueType = 2;
  add("residue 2, 8 stages of 4,096 dimensions, partitions of 4,096", wide);

  VorbisStreamShape all = EmptyStages(2, 0);
  all.floor0Order = 255;
  all.couplingSteps = 256;
  add("dearest: floor 0 of 255, 256 couplings, 8 empty stages", all);

  // A stage codebook of more dimensions than a partition holds values: refused, and without the
  // refusal a second per packet.
  VorbisStreamShape refused = EmptyStages(1, 0);
  refused.hazard = VorbisSetupHazard::None;
  refused.stageBookDimensions = 65535;
  refused.residuePackets = 1;
  add("refused: stage codebook of 65,535 dimensions, partitions of 1", refused);
  return rows;
}

void BM_VorbisDecode(benchmark::State& state) {
  const Row row = Rows()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(row.name);
  const std::vector<std::uint8_t> stream = korvane_test::vorbis_stream(row.shape).Whole();
  std::uint64_t frames = 0;
  std::uint32_t work = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    OggPageMap pages{zrk::IO::FileReader(stream)};
    OggPageRange audio{&pages};
    VorbisDecoder decoder;
    if (!decoder.Open(audio)) {
      state.SkipWithError("refused");
      return;
    }
    work = decoder.FrameWork();
    const std::uint64_t count = decoder.CountFrames(audio, false, ~std::uint64_t{0}).frames;
    std::vector<std::int16_t> out(count * static_cast<std::uint64_t>(decoder.Channels()));
    frames = decoder.Decode(audio, false, out.data(), count);
    benchmark::DoNotOptimize(out.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double perFrame = seconds / static_cast<double>(state.iterations()) / static_cast<double>(frames);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["bytes"] = static_cast<double>(stream.size());
  state.counters["work"] = work;
  // Nanoseconds per frame and per unit of work, milliseconds per second of audio at 48 kHz.
  state.counters["ns_frame"] = perFrame * 1e9;
  state.counters["ns_work"] = perFrame * 1e9 / work;
  state.counters["ms_second"] = perFrame * 48000 * 1e3;
}

// The set-ups of the random table (compressed_stream_bounds_test.cpp), seeds 1 to 200, with 20 times
// their packets so that each decodes long enough to time: the dearest frame among them, per frame,
// per unit of work and per second of audio at 48 kHz.
void BM_VorbisRandomSetups(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> streams;
  for (std::uint64_t seed = 1; seed <= 200; seed++) {
    VorbisStreamShape shape = korvane_test::random_vorbis_shape(seed);
    shape.silentPackets *= 20;
    shape.noisePackets *= 20;
    shape.residuePackets *= 20;
    streams.push_back(korvane_test::vorbis_stream(shape).Whole());
  }
  double dearestFrame = 0;
  double dearestWork = 0;
  int opened = 0;
  for (auto _ : state) {
    opened = 0;
    for (const std::vector<std::uint8_t>& stream : streams) {
      OggPageMap pages{zrk::IO::FileReader(stream)};
      OggPageRange audio{&pages};
      VorbisDecoder decoder;
      if (!decoder.Open(audio))
        continue;
      opened++;
      const auto start = std::chrono::steady_clock::now();
      const std::uint64_t count = decoder.CountFrames(audio, false, ~std::uint64_t{0}).frames;
      std::vector<std::int16_t> out(count * static_cast<std::uint64_t>(decoder.Channels()));
      const std::uint64_t frames = decoder.Decode(audio, false, out.data(), count);
      benchmark::DoNotOptimize(out.data());
      if (frames < 16384)
        continue;  // too few to time
      const double perFrame =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(frames);
      dearestFrame = std::max(dearestFrame, perFrame);
      dearestWork = std::max(dearestWork, perFrame / decoder.FrameWork());
    }
  }
  state.counters["opened"] = opened;
  state.counters["ns_frame"] = dearestFrame * 1e9;
  state.counters["ns_work"] = dearestWork * 1e9;
  state.counters["ms_second"] = dearestFrame * 48000 * 1e3;
}

void AllRows(benchmark::internal::Benchmark* bench) {
  for (std::size_t i = 0; i < Rows().size(); i++)
    bench->Arg(static_cast<std::int64_t>(i));
}

}  // namespace

BENCHMARK(BM_VorbisDecode)->Apply(AllRows)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_VorbisRandomSetups)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK_MAIN();
