// Cost of reading Vorbis streams, run by hand in Release.
// Decoding: streams whose set-ups make the reference decoder work without reading bits, each row a
// stream built by the test writers in one shape, with the processor time per frame, per second of
// audio at 48 kHz, and per unit of the work the set-up reader counts for a frame. The rows size the
// weights of that count (VorbisSetup.cpp): every row's time per unit of work stays near the plain
// stream's, so that the frames-per-byte bound divided by the work holds every stream to the time of
// a plain one.
// Loading: whole loads through each path that reads Ogg Vorbis (the sample-file import, an XM's
// Ogg-packed sample, an MO3's Vorbis sample) of a clean stream and of one of the same size whose
// header pages are followed by false page starts, with the wall time per load and per MB of input,
// beside the reference decoder's tool reading the same stream from a pipe in the same run. Hostile
// shapes beside them: a chain of many short links, empty pages between audio pages, junk before the
// first page (which the loads may refuse: their rows say what the load logged), and pages flagged as
// their stream's last that the stream goes on after, also in pairs whose numbers fall.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"
#include "support/audio_encoders.hpp"
#include "support/module_loading.hpp"
#include "support/temp_dir.hpp"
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

using Bytes = std::vector<std::uint8_t>;

// The streams of the load rows: mono noise whose audio pages follow the false starts, and a clean
// stream of noise as large as the 1 MB case.
constexpr std::uint32_t LoadRate = 44100;
constexpr std::size_t MiB = 1 << 20;

// Audio longer than the largest page a false start can claim: a claimed page that ran past the end
// would stop a reader of the stream before the audio, as it would wait for the rest of that page.
const Bytes& AudioAfterFalseStarts() {
  constexpr std::size_t largestPage = Korvane::OggPageHeaderSize + Korvane::OggMaxSegments * 256;
  static const Bytes stream = korvane_test::encode_noise_ogg_of_size(LoadRate, 1, 2 * largestPage, 1);
  return stream;
}

const Bytes& FalseStartsStream(std::size_t junkBytes) {
  static std::map<std::size_t, Bytes> streams;
  auto [at, added] = streams.try_emplace(junkBytes);
  if (added)
    at->second = korvane_test::ogg_with_false_page_starts(AudioAfterFalseStarts(), junkBytes);
  return at->second;
}

const Bytes& CleanStream() {
  static const Bytes stream = korvane_test::encode_noise_ogg_of_size(LoadRate, 1, FalseStartsStream(MiB).size(), 2);
  return stream;
}

// The frames of a clean stream: the granule position of its last page.
std::uint32_t StreamFrames(const Bytes& stream) {
  zrk::IO::FileReader pages(stream);
  Korvane::OggPageInfo page;
  std::uint64_t frames = 0;
  while (Korvane::ReadOggPage(pages, page))
    frames = page.header.granulePosition;
  return static_cast<std::uint32_t>(frames);
}

enum class OggPath : std::uint8_t { Import, XM, MO3 };
constexpr const char* PathNames[] = {"import", "XM", "MO3"};

// The bytes each path reads: the stream itself, or a module that holds it as a 16-bit mono sample of
// `frames` frames.
Bytes PathInput(OggPath path, const Bytes& stream, std::uint32_t frames) {
  if (path == OggPath::XM)
    return korvane_test::xm_with_ogg_sample(stream, frames * 2, 0x10);
  if (path == OggPath::MO3) {
    korvane_test::Mo3SampleSpec sample;
    sample.flags = 0x3001;  // Vorbis, 16-bit
    sample.length = frames;
    sample.data = stream;
    return korvane_test::mo3_with_samples({sample});
  }
  return stream;
}

// What one load through `path` made: the frames of sample 1 (0 when it holds none) and the log.
struct Loaded {
  std::uint32_t frames = 0;
  std::vector<std::string> messages;
};

Loaded LoadThrough(OggPath path, const Bytes& input) {
  korvane_test::LoadedModule loaded;
  if (path == OggPath::Import) {
    loaded.sndFile->SetCustomLog(loaded.log.get());
    zrk::IO::FileReader file(input);
    Korvane::ImportVorbisSampleFile(*loaded.sndFile, 1, file);
  } else {
    loaded = korvane_test::load_module_unkept(input);
  }
  const Korvane::SampleRecord& sample = loaded.sndFile->m_Samples[1];
  return {sample.HasSampleData() ? static_cast<std::uint32_t>(sample.m_length) : 0u, loaded.log->messages};
}

// How a run of the reference decoder's tool ended: it decoded the stream, refused the data (exit
// status 1, as when it finds no Vorbis stream: its time is then that of the refusal), or failed to run.
enum class OggdecOutcome : std::uint8_t { Decoded, Refused, Failed };

struct OggdecRun {
  double seconds = 0;
  OggdecOutcome outcome = OggdecOutcome::Failed;
};

// The reference decoder's tool decoding a file from a pipe, as the tests call it.
OggdecRun RunOggdec(const std::string& file) {
  const std::string command = "cat '" + file + "' | oggdec -Q -R -b 16 -o /dev/null - 2>/dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status == 0)
    return {seconds, OggdecOutcome::Decoded};
  const bool refused = status > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1;
  return {seconds, refused ? OggdecOutcome::Refused : OggdecOutcome::Failed};
}

// The stream written to a scratch file for the tool, kept for the whole run.
const std::string& StreamFile(const Bytes& stream) {
  static const korvane_test::temp_dir dir;
  static std::map<const Bytes*, std::string> files;
  auto [at, added] = files.try_emplace(&stream);
  if (added)
    at->second = dir.write("stream" + std::to_string(files.size()) + ".ogg",
                           std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()))
                     .string();
  return at->second;
}

// The tool's median of five decodes of the stream, measured once per run, for the ratio counters;
// failed when one run failed, refused when one refused.
OggdecRun OggdecMedian(const Bytes& stream) {
  static std::map<const Bytes*, OggdecRun> medians;
  auto [at, added] = medians.try_emplace(&stream);
  if (added) {
    std::vector<double> seconds;
    at->second.outcome = OggdecOutcome::Decoded;
    for (int run = 0; run < 5; run++) {
      const OggdecRun one = RunOggdec(StreamFile(stream));
      seconds.push_back(one.seconds);
      at->second.outcome = std::max(at->second.outcome, one.outcome);  // in the order of the outcomes
    }
    std::sort(seconds.begin(), seconds.end());
    at->second.seconds = seconds[2];
  }
  return at->second;
}

void LoadCounters(benchmark::State& state, double seconds, std::size_t inputBytes, std::uint32_t frames,
                  const Bytes& stream) {
  const double perLoad = seconds / static_cast<double>(state.iterations());
  const double megabytes = static_cast<double>(inputBytes) / MiB;
  state.counters["MB"] = megabytes;
  state.counters["frames"] = frames;
  state.counters["ms_per_MB"] = perLoad * 1e3 / megabytes;
  if (const OggdecRun oggdec = OggdecMedian(stream); oggdec.outcome != OggdecOutcome::Failed) {
    state.counters["oggdec_ms"] = oggdec.seconds * 1e3;
    state.counters["x_oggdec"] = perLoad / oggdec.seconds;
  }
}

// Whether a load that leaves sample 1 without data ends the row with an error, or is what the row
// reports (of data that a reader may rightly refuse).
enum class Refusal : std::uint8_t { Error, Reported };

// Times whole loads of `stream` through `path`, wall time per load; returns what the last load made.
Loaded TimeLoads(benchmark::State& state, OggPath path, const Bytes& stream, std::uint32_t frames,
                 Refusal refusal = Refusal::Error) {
  const Bytes input = PathInput(path, stream, frames);
  Loaded loaded;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    loaded = LoadThrough(path, input);
    const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(load);
    seconds += load;
    if (loaded.frames == 0 && refusal == Refusal::Error) {
      state.SkipWithError(("no sample loaded: " + (loaded.messages.empty() ? "" : loaded.messages.front())).c_str());
      return loaded;
    }
  }
  LoadCounters(state, seconds, input.size(), loaded.frames, stream);
  return loaded;
}

// For a row's label: whether the load refused the data (sample 1 without data) or made other than
// the stream's `frames` of it, the messages it logged, and whether the tool refused the data too.
std::string Outcome(const Loaded& loaded, const Bytes& stream, std::uint32_t frames) {
  std::string text;
  if (loaded.frames == 0)
    text = "; refused";
  else if (loaded.frames != frames)
    text = "; " + std::to_string(loaded.frames) + " frames where the stream holds " + std::to_string(frames);
  for (const std::string& message : loaded.messages) {
    // The captured log keeps "<level> <text>".
    const std::size_t space = message.find(' ');
    const int level = std::atoi(message.substr(0, space).c_str());
    text += std::string("; ") + LogLevelName(static_cast<LogLevel>(level)) + ": " + message.substr(space + 1);
  }
  if (loaded.messages.empty())
    text += "; nothing logged";
  if (OggdecMedian(stream).outcome == OggdecOutcome::Refused)
    text += "; oggdec refused it";
  return text;
}

// Range 0: the path; range 1: 0 for the clean stream, 1 for 1 MB of false starts after the headers.
void BM_OggLoad(benchmark::State& state) {
  const auto path = static_cast<OggPath>(state.range(0));
  const bool falseStarts = state.range(1) != 0;
  const Bytes& stream = falseStarts ? FalseStartsStream(MiB) : CleanStream();
  if (AudioAfterFalseStarts().empty() || CleanStream().empty()) {
    state.SkipWithError("oggenc failed");
    return;
  }
  state.SetLabel(std::string(PathNames[state.range(0)]) + (falseStarts ? ", 1 MB of false starts" : ", clean"));
  TimeLoads(state, path, stream, StreamFrames(falseStarts ? AudioAfterFalseStarts() : stream));
}

// The reference decoder's tool on the same streams, from a pipe; range 0 as above.
void BM_OggLoadOggdec(benchmark::State& state) {
  const bool falseStarts = state.range(0) != 0;
  const Bytes& stream = falseStarts ? FalseStartsStream(MiB) : CleanStream();
  state.SetLabel(falseStarts ? "oggdec, 1 MB of false starts" : "oggdec, clean");
  const std::string& file = StreamFile(stream);
  double seconds = 0;
  for (auto _ : state) {
    const OggdecRun run = RunOggdec(file);
    if (run.outcome != OggdecOutcome::Decoded) {
      state.SkipWithError("oggdec failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    seconds += run.seconds;
  }
  const double megabytes = static_cast<double>(stream.size()) / MiB;
  state.counters["MB"] = megabytes;
  state.counters["ms_per_MB"] = seconds / static_cast<double>(state.iterations()) * 1e3 / megabytes;
}

// The import of false starts of range(0) KB: the time per MB stays the same when the cost is in
// proportion to the bytes.
void BM_OggLoadSweep(benchmark::State& state) {
  const std::size_t junkBytes = static_cast<std::size_t>(state.range(0)) << 10;
  const Bytes& stream = FalseStartsStream(junkBytes);
  if (AudioAfterFalseStarts().empty()) {
    state.SkipWithError("oggenc failed");
    return;
  }
  state.SetLabel("import, " + std::to_string(state.range(0)) + " KB of false starts");
  TimeLoads(state, OggPath::Import, stream, StreamFrames(AudioAfterFalseStarts()));
}

// `streams` streams of one short page each begun before the Vorbis stream of the load rows' audio,
// as a grouped file whose other streams the reader steps over, and `pagesAfter` short pages after it
// of serial numbers no stream began, numbered where none of them goes on: the cost of telling which
// stream each page belongs to stays in proportion to the pages.
const Bytes& ManyStreamsFirst(std::size_t streams, std::size_t pagesAfter) {
  static std::map<std::pair<std::size_t, std::size_t>, Bytes> files;
  auto [at, added] = files.try_emplace(std::pair(streams, pagesAfter));
  if (added) {
    const auto addPage = [&](std::uint32_t serial, std::uint32_t sequence, std::uint8_t flags) {
      Korvane::OggPageInfo info;
      info.header.capturePattern = {'O', 'g', 'g', 'S'};
      info.header.headerType = flags;
      info.header.streamSerial = serial;
      info.header.pageSequence = sequence;
      info.header.segmentCount = 1;
      info.segmentTable[0] = 1;
      const std::array<std::uint8_t, 1> data = {'x'};
      Korvane::UpdateOggPageChecksum(info, data);
      const auto header = info.header.ToBytes();
      at->second.insert(at->second.end(), header.begin(), header.end());
      at->second.push_back(info.segmentTable[0]);
      at->second.push_back(data[0]);
    };
    for (std::size_t i = 0; i < streams; i++)
      addPage(static_cast<std::uint32_t>(1000 + i), 0, Korvane::OggFirstPageFlag);
    at->second.insert(at->second.end(), AudioAfterFalseStarts().begin(), AudioAfterFalseStarts().end());
    for (std::size_t i = 0; i < pagesAfter; i++)
      addPage(static_cast<std::uint32_t>(1000 + streams + i), 5, 0);
  }
  return at->second;
}

// The import of a stream after range(0) streams begun before it, and range(1) pages of no stream
// after it.
void BM_OggLoadStreams(benchmark::State& state) {
  const auto streams = static_cast<std::size_t>(state.range(0));
  const auto pagesAfter = static_cast<std::size_t>(state.range(1));
  if (AudioAfterFalseStarts().empty()) {
    state.SkipWithError("oggenc failed");
    return;
  }
  state.SetLabel("import, " + std::to_string(streams) + " streams begun before the Vorbis stream" +
                 (pagesAfter == 0 ? "" : ", " + std::to_string(pagesAfter) + " pages of no stream after it"));
  TimeLoads(state, OggPath::Import, ManyStreamsFirst(streams, pagesAfter), StreamFrames(AudioAfterFalseStarts()));
}

// A size given in KB, for a label: "60 KB", "2.5 MB".
std::string SizeText(std::int64_t kilobytes) {
  if (kilobytes < 1024)
    return std::to_string(kilobytes) + " KB";
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%g MB", static_cast<double>(kilobytes) / 1024);
  return text.data();
}

// The input built once per run for each key: a row and its repetitions share it, and the tool's
// timings are kept by its address.
template <typename Key, typename Build>
const Bytes& Cached(std::map<Key, Bytes>& inputs, const Key& key, Build build) {
  auto [at, added] = inputs.try_emplace(key);
  if (added)
    at->second = build();
  return at->second;
}

// A link of the chain rows: 0.05 s of mono noise at 11,025 Hz, about 3 KB with its headers, most of
// them the set-up's codebooks, which every link brings again.
const Bytes& ChainLink() {
  static const Bytes link = korvane_test::encode_noise_ogg(11025, 1, 551, 3);
  return link;
}

const Bytes& Chain(std::size_t links) {
  static std::map<std::size_t, Bytes> chains;
  return Cached(chains, links, [&] { return korvane_test::ogg_chain_of_copies(ChainLink(), links, 1000); });
}

// The chain with a copy of the first link's last page after every later link: pages of a stream of
// an earlier link, which every link's reader looks back for and skips as junk.
const Bytes& ChainWithStrayPages(std::size_t links) {
  static std::map<std::size_t, Bytes> chains;
  return Cached(chains, links, [&] {
    const Bytes& chain = Chain(links);
    const Bytes& link = ChainLink();
    // Each link is a copy of `link` under its own serial number: its pages keep their sizes.
    zrk::IO::FileReader pages(link);
    std::vector<std::size_t> ends;
    while (Korvane::ReadOggPageAndDiscard(pages))
      ends.push_back(pages.position());
    const std::size_t lastPage = ends[ends.size() - 2];
    const Bytes stray(chain.begin() + static_cast<std::ptrdiff_t>(lastPage),
                      chain.begin() + static_cast<std::ptrdiff_t>(link.size()));
    Bytes out;
    for (std::size_t i = 0; i < links; i++) {
      out.insert(out.end(), chain.begin() + static_cast<std::ptrdiff_t>(i * link.size()),
                 chain.begin() + static_cast<std::ptrdiff_t>((i + 1) * link.size()));
      if (i > 0)
        out.insert(out.end(), stray.begin(), stray.end());
    }
    return out;
  });
}

// Range 0: the path; range 1: the links of the chain; range 2: 1 for a page of the first link's
// stream after every later link. The modules state the frames of the whole chain, what oggdec decodes of
// it, so that every path decodes every link.
void BM_OggLoadChain(benchmark::State& state) {
  const auto path = static_cast<OggPath>(state.range(0));
  const auto links = static_cast<std::size_t>(state.range(1));
  const bool strayPages = state.range(2) != 0;
  if (ChainLink().empty()) {
    state.SkipWithError("oggenc failed");
    return;
  }
  const Bytes& chain = strayPages ? ChainWithStrayPages(links) : Chain(links);
  const auto frames = static_cast<std::uint32_t>(links * StreamFrames(ChainLink()));
  const Loaded loaded = TimeLoads(state, path, chain, frames);
  state.SetLabel(std::string(PathNames[state.range(0)]) + ", chain of " + std::to_string(links) + " links" +
                 (strayPages ? ", each after the first followed by a page of the first" : "") +
                 Outcome(loaded, chain, frames));
}

// The stream of the rows of empty pages and of junk before the first page: 1.5 s of mono noise,
// over a few pages after its headers.
const Bytes& ShortStream() {
  static const Bytes stream = korvane_test::encode_noise_ogg(LoadRate, 1, LoadRate * 3 / 2, 4);
  return stream;
}

const Bytes& EmptyPagesStream(std::size_t emptyBytes) {
  static std::map<std::size_t, Bytes> streams;
  return Cached(streams, emptyBytes, [&] { return korvane_test::ogg_with_empty_pages(ShortStream(), emptyBytes); });
}

// Range 0: the path; range 1: the KB of empty pages after the first audio page.
void BM_OggLoadEmptyPages(benchmark::State& state) {
  const auto path = static_cast<OggPath>(state.range(0));
  if (ShortStream().empty()) {
    state.SkipWithError("oggenc failed");
    return;
  }
  const Bytes& stream = EmptyPagesStream(static_cast<std::size_t>(state.range(1)) << 10);
  const std::uint32_t frames = StreamFrames(ShortStream());
  const Loaded loaded = TimeLoads(state, path, stream, frames);
  state.SetLabel(std::string(PathNames[state.range(0)]) + ", " + SizeText(state.range(1)) + " of empty pages" +
                 Outcome(loaded, stream, frames));
}

const Bytes& LeadingJunkStream(korvane_test::OggJunk junk, std::size_t junkBytes) {
  static std::map<std::pair<korvane_test::OggJunk, std::size_t>, Bytes> streams;
  return Cached(streams, std::pair(junk, junkBytes),
                [&] { return korvane_test::ogg_after_junk(ShortStream(), junkBytes, junk); });
}

// Range 0: the path; range 1: 0 for false page starts, 1 for zeros; range 2: the KB of them before
// the stream's first page. oggdec gives up looking for a first page after 64 KB, so a load may
// refuse such data too: the label says what it made of them.
void BM_OggLoadLeadingJunk(benchmark::State& state) {
  const auto path = static_cast<OggPath>(state.range(0));
  const auto junk = state.range(1) == 0 ? korvane_test::OggJunk::FalseStarts : korvane_test::OggJunk::Zeros;
  if (ShortStream().empty()) {
    state.SkipWithError("oggenc failed");
    return;
  }
  const Bytes& stream = LeadingJunkStream(junk, static_cast<std::size_t>(state.range(2)) << 10);
  const std::uint32_t frames = StreamFrames(ShortStream());
  const Loaded loaded = TimeLoads(state, path, stream, frames, Refusal::Reported);
  state.SetLabel(std::string(PathNames[state.range(0)]) + ", " + SizeText(state.range(2)) + " of " +
                 (junk == korvane_test::OggJunk::FalseStarts ? "false page starts" : "zeros") +
                 " before the first page" + Outcome(loaded, stream, frames));
}

// Each page of `stream`, its header changed by `change` (given the page's index) and its checksum
// made right again.
template <typename Change>
Bytes PagesChanged(const Bytes& stream, Change change) {
  zrk::IO::FileReader pages(stream);
  Korvane::OggPageInfo info;
  std::vector<std::uint8_t> data;
  Bytes out;
  for (std::size_t page = 0; Korvane::ReadOggPage(pages, info, &data); page++) {
    change(info.header, page);
    Korvane::UpdateOggPageChecksum(info, data);
    const auto header = info.header.ToBytes();
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), info.segmentTable.begin(), info.segmentTable.begin() + info.header.segmentCount);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// The pages of two streams in turns, each page of both from the first audio page on flagged as its
// stream's last.
Bytes FlaggedInTurns(const Bytes& first, const Bytes& second) {
  const auto flagged = [](const Bytes& stream) {
    return PagesChanged(stream, [](Korvane::OggPageHeader& header, std::size_t page) {
      if (page >= 2)
        header.headerType |= Korvane::OggLastPageFlag;
    });
  };
  const Bytes a = flagged(first);
  const Bytes b = second.empty() ? Bytes{} : flagged(second);
  std::array<zrk::IO::FileReader, 2> readers = {zrk::IO::FileReader(a), zrk::IO::FileReader(b)};
  Bytes out;
  for (bool more = true; more;) {
    more = false;
    for (zrk::IO::FileReader& reader : readers) {
      const auto start = reader.position();
      if (!Korvane::ReadOggPageAndDiscard(reader))
        continue;
      const Bytes& bytes = &reader == &readers[0] ? a : b;
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(reader.position()));
      more = true;
    }
  }
  return out;
}

// The first audio page of `stream` flagged as its last, and that page again until the copies take
// `bytes`, before the rest: each copy is a last page whose stream the pages after it go on with.
Bytes FlaggedPageRepeated(const Bytes& stream, std::size_t bytes) {
  const Bytes flagged = PagesChanged(stream, [](Korvane::OggPageHeader& header, std::size_t page) {
    if (page == 2)
      header.headerType |= Korvane::OggLastPageFlag;
  });
  zrk::IO::FileReader pages(flagged);
  std::array<std::size_t, 4> starts{};
  for (std::size_t& start : starts) {
    start = pages.position();
    Korvane::ReadOggPageAndDiscard(pages);
  }
  const Bytes page(flagged.begin() + static_cast<std::ptrdiff_t>(starts[2]),
                   flagged.begin() + static_cast<std::ptrdiff_t>(starts[3]));
  Bytes out(flagged.begin(), flagged.begin() + static_cast<std::ptrdiff_t>(starts[3]));
  for (std::size_t copied = 0; copied < bytes; copied += page.size())
    out.insert(out.end(), page.begin(), page.end());
  out.insert(out.end(), flagged.begin() + static_cast<std::ptrdiff_t>(starts[3]), flagged.end());
  return out;
}

const Bytes& LastFlagsStream(int shape) {
  static std::map<int, Bytes> streams;
  return Cached(streams, shape, [&] {
    if (shape == 0)
      return FlaggedInTurns(CleanStream(), {});
    if (shape == 1)
      return FlaggedInTurns(CleanStream(),
                            korvane_test::encode_noise_ogg_of_size(LoadRate, 1, CleanStream().size(), 5));
    return FlaggedPageRepeated(CleanStream(), MiB);
  });
}

// Range 0: the path; range 1: the shape of the 1 MB clean stream's pages flagged as its last, whose
// stream goes on after each: 0 every page from the first audio page on; 1 the same, in turns with
// the pages of another stream of the same size flagged alike; 2 the first audio page flagged, and 1 MB
// of copies of it after it. What follows each such page is looked through to tell whether the stream
// went on: the time stays that of the clean stream of their size.
void BM_OggLoadLastFlags(benchmark::State& state) {
  const auto path = static_cast<OggPath>(state.range(0));
  const auto shape = static_cast<int>(state.range(1));
  if (CleanStream().empty()) {
    state.SkipWithError("oggenc failed");
    return;
  }
  const Bytes& stream = LastFlagsStream(shape);
  const std::uint32_t frames = StreamFrames(CleanStream());
  const Loaded loaded = TimeLoads(state, path, stream, frames);
  const char* shapes[] = {"every page flagged as its stream's last",
                          "every page flagged as its stream's last, in turns with another stream's",
                          "the first audio page flagged as its stream's last, and 1 MB of copies of it"};
  state.SetLabel(std::string(PathNames[state.range(0)]) + ", " + shapes[shape] + Outcome(loaded, stream, frames));
}

// Mono noise at the lowest quality on pages of one packet each (about 115 bytes a page: 2.85 MB for
// ten minutes), of about `bytes`. Every page decodes to a block of 1,024 frames, so that the load's
// work and oggdec's follow the pages, not their bytes.
Bytes OnePacketPages(std::size_t bytes, std::uint32_t serial) {
  constexpr double bytesPerFrame = 2.85 * MiB / (600.0 * LoadRate);
  const auto frames = static_cast<std::uint32_t>(static_cast<double>(bytes) / bytesPerFrame);
  return korvane_test::ogg_repaged(korvane_test::encode_noise_ogg(LoadRate, 1, frames, serial, -1), 1);
}

// Pairs of pages whose numbers fall from pair to pair, the first of each flagged as its stream's last
// (`ogg_flagged_pairs_falling`), of about `kilobytes` in all; grouped, a third of them are another
// stream's pages, one after each pair.
const Bytes& FallingPairsStream(std::size_t kilobytes, bool grouped) {
  static std::map<std::pair<std::size_t, bool>, Bytes> streams;
  return Cached(streams, std::pair(kilobytes, grouped), [&] {
    const std::size_t bytes = kilobytes << 10;
    if (!grouped)
      return korvane_test::ogg_flagged_pairs_falling(OnePacketPages(bytes, 6));
    return korvane_test::ogg_flagged_pairs_falling(OnePacketPages(bytes * 2 / 3, 6), OnePacketPages(bytes / 3, 7));
  });
}

// The frames oggdec decodes from a pipe, once per run for each stream.
std::uint32_t OggdecFrames(const Bytes& stream) {
  static std::map<const Bytes*, std::uint32_t> frames;
  auto [at, added] = frames.try_emplace(&stream);
  if (added)
    at->second = static_cast<std::uint32_t>(korvane_test::reference_decode_ogg(stream).size());
  return at->second;
}

// Range 0: the path; range 1: the size in KB; range 2: 1 with a grouped stream's pages between the
// pairs. After each flagged page, its stream's pages are looked through for whether it goes on, and
// around the page that bears the number it expects next, the other streams' pages for whether that
// page is theirs: the time stays in proportion to the pages, and near oggdec's. The modules state
// oggdec's count.
void BM_OggLoadFallingPairs(benchmark::State& state) {
  const auto path = static_cast<OggPath>(state.range(0));
  const bool grouped = state.range(2) != 0;
  const Bytes& stream = FallingPairsStream(static_cast<std::size_t>(state.range(1)), grouped);
  if (stream.empty()) {
    state.SkipWithError("oggenc failed");
    return;
  }
  const std::uint32_t frames = OggdecFrames(stream);
  const Loaded loaded = TimeLoads(state, path, stream, frames);
  state.SetLabel(std::string(PathNames[state.range(0)]) + ", " + SizeText(state.range(1)) +
                 " of flagged pairs falling" + (grouped ? ", grouped" : "") + Outcome(loaded, stream, frames));
}

}  // namespace

BENCHMARK(BM_VorbisDecode)->Apply(AllRows)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_VorbisRandomSetups)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_OggLoad)->ArgsProduct({{0, 1, 2}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_OggLoadOggdec)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_OggLoadStreams)
    ->Args({25000, 0})
    ->Args({100000, 0})
    ->Args({25000, 25000})
    ->Args({100000, 100000})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_OggLoadSweep)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
// The largest, once.
BENCHMARK(BM_OggLoadSweep)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OggLoadChain)
    ->ArgsProduct({{0, 1, 2}, {1000, 10000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
BENCHMARK(BM_OggLoadChain)
    ->Name("BM_OggLoadChainSweep")
    ->ArgsProduct({{0}, {1000, 2500, 5000, 10000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
BENCHMARK(BM_OggLoadEmptyPages)
    ->ArgsProduct({{0, 1, 2}, {10240}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
BENCHMARK(BM_OggLoadEmptyPages)
    ->Name("BM_OggLoadEmptyPagesSweep")
    ->ArgsProduct({{0}, {2560, 5120, 10240}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
// The largest, once.
BENCHMARK(BM_OggLoadEmptyPages)
    ->Name("BM_OggLoadEmptyPagesSweep")
    ->Args({0, 51200})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OggLoadLeadingJunk)
    ->ArgsProduct({{0, 1, 2}, {0}, {1024}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
// 50 MB of them, once: the search for the first page stops after 64 KB whatever follows.
BENCHMARK(BM_OggLoadLeadingJunk)
    ->ArgsProduct({{0, 1, 2}, {0}, {51200}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OggLoadLeadingJunk)
    ->ArgsProduct({{0, 1, 2}, {1}, {60}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
BENCHMARK(BM_OggLoadLeadingJunk)
    ->Name("BM_OggLoadLeadingJunkSweep")
    ->ArgsProduct({{0}, {0}, {256, 1024, 4096}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
BENCHMARK(BM_OggLoadLastFlags)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
BENCHMARK(BM_OggLoadFallingPairs)
    ->ArgsProduct({{0, 1, 2}, {1024, 5120, 10240}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
