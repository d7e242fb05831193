// MPEG decode time per frame at the densest shape: free-format layer II frames of 5 bytes (1,152
// frames of audio each, too short for their bit allocation, so libmpg123 takes each for a damaged
// frame and pays a loop over the frames it has read), decoded whole as the sample import does (a
// fresh decoder where the short frames cost more than the bound per frame read) and with one decoder
// for the whole stream, whose time per frame grows with the frames before it; the same frames after
// a few that give sound, where a due restart cannot tell whether the frames that give only zeros
// decoded and waits its longest (1,024 frames) before it starts a fresh decoder anyway, and with
// free-format frames of 5 and 6 bytes at random, which a fresh decoder reads otherwise than the
// running one, so that every restart it tries fails; and MPEG 2 layer III frames of 24 bytes with
// CRC (8 kbit/s at 24 kHz, 1 byte of main data each, reaching 255 bytes back) holding silence, whose
// granules carry no main data and so cannot decode short, and the same with random side information
// and main data pointers, whose frames read bytes left in libmpg123's buffers long before. Reported as MPEG frames
// per second; run by hand with the other benchmarks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "soundlib/samples/SampleFormatMP3.hpp"
#include "support/mpeg_frames.hpp"

namespace {

using namespace Korvane;

constexpr std::int64_t kOneDecoder = 0;

// Decodes the stream whole on every iteration, with a fresh decoder where its short frames cost more
// than range(1) per frame read (or one decoder); range(0) is its MPEG frame count, which `whole`
// checks was decoded.
void DecodeWhole(benchmark::State& state, const std::vector<std::uint8_t>& stream, bool whole = true) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::uint32_t shortFrameCost =
      state.range(1) == kOneDecoder ? MP3FrameDecoder::kNever : static_cast<std::uint32_t>(state.range(1));
  auto frame = std::make_unique<MP3FrameDecoder::Frame>();
  std::uint64_t decoded = 0;
  std::uint64_t restarts = 0;
  for (auto _ : state) {
    MP3FrameDecoder decoder(reinterpret_cast<const std::byte*>(stream.data()), stream.size(), MP3FrameDecoder::kNever,
                            shortFrameCost);
    decoded = 0;
    while (decoder.DecodeFrame(*frame))
      decoded++;
    benchmark::DoNotOptimize(frame->pcm.data());
    restarts = decoder.Restarts();
  }
  if (whole && decoded + 1 < count)
    state.SkipWithError("the stream did not decode whole");
  state.counters["mpeg_frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(decoded), benchmark::Counter::kIsRate);
  state.counters["restarts"] = static_cast<double>(restarts);
}

void MPEGDecodeDenseFreeFormat(benchmark::State& state) {
  DecodeWhole(state, korvane_test::silent_free_format_mpeg(korvane_test::MpegLayer::II, true, 5,
                                                           static_cast<std::size_t>(state.range(0))));
}

// Four layer II frames of 32 kbit/s (104 bytes) whose pseudo-random bodies decode to noise, then
// free-format layer II frames of `length` bytes, or of 5 or 6 at random when `length` is 0.
std::vector<std::uint8_t> DenseAfterSound(std::size_t count, std::size_t length) {
  std::vector<std::uint8_t> stream;
  std::mt19937 random(3);
  for (int i = 0; i < 4; i++) {
    const std::uint8_t header[4] = {0xFF, 0xFD, 0x10, 0x00};
    stream.insert(stream.end(), header, header + 4);
    for (int b = 0; b < 100; b++)
      stream.push_back(static_cast<std::uint8_t>(random()));
  }
  for (std::size_t i = 4; i < count; i++) {
    const std::uint8_t header[4] = {0xFF, 0xFD, 0x00, 0x00};
    stream.insert(stream.end(), header, header + 4);
    stream.resize(stream.size() + (length != 0 ? length : 5 + random() % 2) - 4, 0);
  }
  return stream;
}

void MPEGDecodeDenseAfterSound(benchmark::State& state) {
  DecodeWhole(state, DenseAfterSound(static_cast<std::size_t>(state.range(0)), 5));
}

void MPEGDecodeMixedFreeFormatAfterSound(benchmark::State& state) {
  // Decoders that start where a fresh one cannot read as the running one did read other frames.
  DecodeWhole(state, DenseAfterSound(static_cast<std::size_t>(state.range(0)), 0), false);
}

// Frames as lame writes them at 8 kbit/s and 24 kHz in stereo with CRC, holding silence, each
// pointing back 255 bytes for its main data.
std::vector<std::uint8_t> SilentLayerIIIWithCRC(std::size_t count) {
  std::vector<std::uint8_t> stream;
  for (std::size_t i = 0; i < count; i++) {
    const std::uint8_t header[4] = {0xFF, 0xF2, 0x14, 0x64};
    stream.insert(stream.end(), header, header + 4);
    stream.resize(stream.size() + 20, 0);
    stream[stream.size() - 18] = 0xFF;  // main_data_begin, behind the CRC
  }
  return stream;
}

void MPEGDecodeLayerIIIWithCRC(benchmark::State& state) {
  DecodeWhole(state, SilentLayerIIIWithCRC(static_cast<std::size_t>(state.range(0))));
}

// The same frames with random side information and main data, pointing back 0 to 255 bytes at
// random, so that they read bytes the buffers hold from frames long before: a due restart waits
// for a seam at which a fresh decoder holds them all, and a fresh decoder decodes up to 1,024 frames.
void MPEGDecodeLayerIIIRandomPointers(benchmark::State& state) {
  std::vector<std::uint8_t> stream = SilentLayerIIIWithCRC(static_cast<std::size_t>(state.range(0)));
  std::mt19937 random(5);
  for (std::size_t frame = 0; frame < stream.size(); frame += 24)
    for (std::size_t at = frame + 6; at < frame + 24; at++)
      stream[at] = static_cast<std::uint8_t>(random());
  DecodeWhole(state, stream, false);
}

}  // namespace

// 13,100 to 209,600 frames: 64 KB to 1 MB of stream.
BENCHMARK(MPEGDecodeDenseFreeFormat)
    ->ArgNames({"mpeg_frames", "short_frame_cost"})
    ->Args({13100, MP3FrameDecoder::kShortFrameCost})
    ->Args({52400, MP3FrameDecoder::kShortFrameCost})
    ->Args({209600, MP3FrameDecoder::kShortFrameCost})
    ->Args({13100, kOneDecoder})
    ->Args({52400, kOneDecoder})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(MPEGDecodeDenseAfterSound)
    ->ArgNames({"mpeg_frames", "short_frame_cost"})
    ->Args({209600, MP3FrameDecoder::kShortFrameCost})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(MPEGDecodeMixedFreeFormatAfterSound)
    ->ArgNames({"mpeg_frames", "short_frame_cost"})
    ->Args({190000, MP3FrameDecoder::kShortFrameCost})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 43,700 frames: 1 MB of stream.
BENCHMARK(MPEGDecodeLayerIIIWithCRC)
    ->ArgNames({"mpeg_frames", "short_frame_cost"})
    ->Args({43700, MP3FrameDecoder::kShortFrameCost})
    ->Args({43700, kOneDecoder})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(MPEGDecodeLayerIIIRandomPointers)
    ->ArgNames({"mpeg_frames", "short_frame_cost"})
    ->Args({43700, MP3FrameDecoder::kShortFrameCost})
    ->Args({43700, kOneDecoder})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
