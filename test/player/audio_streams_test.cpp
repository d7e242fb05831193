// Tests of the audio sinks: raw PCM to a stream or file, the file-writer choice, and the queueing
// sound-card sink over a fake device (queue threshold, zero fill, sample formats, set-up failures).
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "korvane123/allegro_stream.hpp"
#include "korvane123/audio_streams.hpp"
#include "support/temp_dir.hpp"

namespace korvane123 {
namespace {

// Default settings from an empty terminal description; each test changes only the fields it needs.
player_settings plain_settings() { return player_settings(terminal_facts{}); }

// Raw bytes in host order, the layout the sinks are expected to write.
std::string bytes_of(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(std::int16_t));
}

std::string bytes_of(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// Two channels, three frames, in both sample types.
struct planar_block {
  std::vector<std::int16_t> left16{1, 2, -3}, right16{-32768, 32767, 0};
  std::vector<float> leftf{0.5f, -1.0f, 0.25f}, rightf{1.0f, 0.0f, -0.125f};
  std::vector<std::int16_t*> int16_buffers{left16.data(), right16.data()};
  std::vector<float*> float_buffers{leftf.data(), rightf.data()};
  // The interleaved forms alternate left and right per frame: 1, -32768, then 2, 32767, then -3,
  // 0.
  std::string interleaved16 = bytes_of(std::vector<std::int16_t>{1, -32768, 2, 32767, -3, 0});
  std::string interleaved_float = bytes_of(std::vector<float>{0.5f, 1.0f, -1.0f, 0.0f, 0.25f, -0.125f});
};

TEST(AudioStreams, VoidStreamDiscardsAndCannotPause) {
  void_audio_stream sink;
  planar_block block;
  sink.write_int16(block.int16_buffers, 3);
  EXPECT_TRUE(sink.discards_audio());
  // A void sink accepts writes, reports that it discards audio and refuses pause, resume and wait.
  EXPECT_FALSE(sink.pause_output() || sink.resume_output() || sink.wait_ms(5));
}

TEST(AudioStreams, StandardOutputInterleaves) {
  std::ostringstream out;
  stdout_stream_raii sink(out);
  planar_block block;
  sink.write_int16(block.int16_buffers, 3);
  sink.write_float(block.float_buffers, 3);
  // After the flush the int16 bytes come first and the float bytes second, in call order.
  sink.flush_output();
  EXPECT_EQ(out.str(), block.interleaved16 + block.interleaved_float);
  EXPECT_FALSE(sink.discards_audio() || sink.pause_output());
}

// Records the size of every write that reaches it.
class recording_buffer : public std::streambuf {
public:
  std::vector<std::size_t> writes;
  std::string bytes;

protected:
  // Only bulk writes are recorded; a single-character write would reach the default overflow,
  // which returns eof and leaves the stream failed.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    writes.push_back(static_cast<std::size_t>(count));
    bytes.append(data, static_cast<std::size_t>(count));
    return count;
  }
};

TEST(AudioStreams, StandardOutputWritesWholeBlocks) {
  // 50 ms reads of stereo 16-bit audio, planar and interleaved mixed: the stream sees blocks of at
  // least 64 KiB and, at the flush, the rest; the bytes come out in order.
  recording_buffer recorder;
  std::ostream stream(&recorder);
  stdout_stream_raii sink(stream);
  // 2205 stereo 16-bit frames make 8820 bytes per read, 352,800 over 40 reads, enough for several
  // full blocks and a shorter remainder.
  std::vector<std::int16_t> left(2205), right(2205), interleaved(2 * 2205);
  std::string expected;
  for (int read = 0; read < 40; ++read) {
    for (std::size_t f = 0; f < 2205; ++f) {
      // Values follow the read and frame numbers, cut to 16 bits, so bytes lost or reordered at a
      // block edge change the comparison.
      left[f] = interleaved[2 * f] = static_cast<std::int16_t>(read * 7 + f);
      right[f] = interleaved[2 * f + 1] = static_cast<std::int16_t>(-read - static_cast<int>(f));
    }
    // Even reads go in planar and odd ones interleaved; both must land in one ordered byte stream.
    if (read % 2 == 0)
      sink.write_int16({left.data(), right.data()}, 2205);
    else
      sink.write_interleaved_int16(interleaved.data(), 2, 2205);
    expected += bytes_of(interleaved);
  }
  sink.flush_output();
  ASSERT_GE(recorder.writes.size(), 2u);
  // Every write but the last must be at least block_bytes; the last one carries the remainder and
  // may be shorter.
  for (std::size_t i = 0; i + 1 < recorder.writes.size(); ++i)
    EXPECT_GE(recorder.writes[i], pcm_block_writer::block_bytes) << "write " << i;
  EXPECT_EQ(recorder.bytes, expected);
}

// A stream whose writes fail with the given error number.
class failing_buffer : public std::streambuf {
public:
  explicit failing_buffer(int error) : m_error(error) {}

protected:
  // The bulk path and the single-character path both fail and set errno, so the sink sees the same
  // error whichever one it uses.
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = m_error;
    return 0;
  }
  int_type overflow(int_type) override {
    errno = m_error;
    return traits_type::eof();
  }

private:
  int m_error;
};

TEST(AudioStreams, StandardOutputEndsQuietlyOnABrokenPipe) {
  planar_block block;
  failing_buffer broken_pipe(EPIPE);
  std::ostream pipe_stream(&broken_pipe);
  stdout_stream_raii pipe_sink(pipe_stream);
  pipe_sink.write_int16(block.int16_buffers, 3);
  // EPIPE must end the program quietly through silent_exit_exception, while ENOSPC below raises a
  // plain korvane123::exception; both show up only at the flush, since the three frames are still
  // held back.
  EXPECT_THROW(pipe_sink.flush_output(), silent_exit_exception);

  failing_buffer disk_full(ENOSPC);
  std::ostream full_stream(&disk_full);
  stdout_stream_raii full_sink(full_stream);
  full_sink.write_float(block.float_buffers, 3);
  EXPECT_THROW(full_sink.flush_output(), korvane123::exception);
}

TEST(AudioStreams, RawFileHoldsInterleavedSamples) {
  korvane_test::temp_dir dir;
  player_settings settings = plain_settings();
  settings.output_type = "raw";
  planar_block block;
  {
    // The enclosing block ends the sink before the file is read; the expected bytes show its
    // destruction writes out what was held.
    file_audio_stream_raii sink(settings, (dir / "out.raw").string());
    sink.write_int16(block.int16_buffers, 3);
    sink.write_float(block.float_buffers, 3);
  }
  EXPECT_EQ(korvane_test::read_file_bytes(dir / "out.raw"), block.interleaved16 + block.interleaved_float);
}

TEST(AudioStreams, OutputFileRulesAndErrorsNameTheProblem) {
  korvane_test::temp_dir dir;
  const std::string existing = dir.write("old.raw", "keep").string();
  player_settings settings = plain_settings();
  settings.output_type = "raw";
  struct case_row {
    const char* what;
    std::string path;
    std::string type;
    bool force;
    std::string message;
  };
  const std::string missing_folder = (dir / "no/such/folder/x.raw").string();
  const case_row cases[] = {
      {"existing file", existing, "raw", false, "file already exists: '" + existing + "' (--force replaces it)"},
      {"unknown type", (dir / "x.wav").string(), "wav", false, "file format handler 'wav' not found"},
      {"cannot create", missing_folder, "raw", false, "cannot create output file '" + missing_folder + "'"},
  };
  // Construction must throw a korvane123::exception with exactly this text; getting to ADD_FAILURE
  // means it did not throw.
  for (const case_row& row : cases) {
    settings.output_type = row.type;
    settings.force_overwrite = row.force;
    try {
      file_audio_stream_raii sink(settings, row.path);
      ADD_FAILURE() << row.what << ": no error";
    } catch (const korvane123::exception& e) {
      EXPECT_EQ(std::string(e.what()), row.message) << row.what;
    }
  }
  // The refused existing file keeps its content, and the unknown type leaves no file behind.
  EXPECT_EQ(korvane_test::read_file_bytes(existing), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
  // The type from "-o song.RAW" is the raw type whatever its case.
  settings.output_type = "RAW";
  // The type name written in capitals is accepted as the raw type.
  EXPECT_NO_THROW(file_audio_stream_raii(settings, (dir / "song.RAW").string()));

  settings.output_type = "raw";
  settings.force_overwrite = true;
  { file_audio_stream_raii replaced(settings, existing); }
  // With force_overwrite the existing file is truncated; nothing is written to it, so it ends up
  // empty.
  EXPECT_EQ(korvane_test::read_file_bytes(existing), "");
}

TEST(AudioStreams, RawFileWriteErrorNamesTheFile) {
  // Opening /dev/full works, but writes to it fail with no space left, which must surface as an
  // error naming the file.
  if (!std::filesystem::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  player_settings settings = plain_settings();
  settings.output_type = "raw";
  settings.force_overwrite = true;
  file_audio_stream_raii sink(settings, "/dev/full");
  planar_block block;
  sink.write_int16(block.int16_buffers, 3);  // held back until a block is full or flushed
  try {
    sink.flush_output();
    ADD_FAILURE() << "write to a full device succeeded";
  } catch (const korvane123::exception& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write output file '/dev/full'");
  }
}

TEST(AudioStreams, FloatToInt16TruncatesAndClamps) {
  struct case_row {
    float value;
    std::int16_t expected;
  };
  // The scale is 32768 with truncation toward zero: 0.5 gives 16384, 0.99999 gives 32767.67 and so
  // 32767, -0.00001 gives 0; results are clamped to the int16 range, and NaN gives 0.
  const case_row cases[] = {
      {1.0f, 32767},      {-1.0f, -32768}, {0.99999f, 32767},
      {0.5f, 16384},      {-0.00001f, 0},  {2.0f, 32767},
      {-3.0f, -32768},    {1e30f, 32767},  {-std::numeric_limits<float>::infinity(), -32768},
      {std::nanf(""), 0},
  };
  for (const case_row& row : cases)
    EXPECT_EQ(float_to_int16(row.value), row.expected) << row.value;
}

TEST(AudioStreams, FramesPerDeviceBuffer) {
  struct case_row {
    int buffer_ms;
    int rate;
    int frames;
  };
  // The values fit rate × ms / 2000 raised to a power of two: 46 × 44100 / 2000 = 1014 becomes
  // 1024, 250 ms gives 5512 and so 8192, 1 ms at 8000 gives 4; the result is at least 1 and at
  // most 1 << 20.
  const case_row cases[] = {
      {46, 44100, 1024},  // 1014 rounded up
      {250, 44100, 8192}, {1, 8000, 4},
      {1, 1000, 1},  // a quotient of 0 still gives one frame
      {-5, 44100, 1},     {10000, 2147483647, 1 << 20},
  };
  for (const case_row& row : cases)
    EXPECT_EQ(frames_per_device_buffer(row.buffer_ms, row.rate), row.frames) << row.buffer_ms << " " << row.rate;
}

// What the fake device was asked to do, shared with the test after the sink owns the device.
struct fake_device_state {
  // One switch per set-up step; setting one to false makes that step of the fake fail.
  bool init_ok = true;
  bool install_ok = true;
  bool has_driver = true;
  bool stream16_ok = true;
  bool stream8_ok = true;
  int busy_polls = 0;  // polls answered "no free buffer" before one is free
  // Ordered log of the recorded calls; has_digital_driver, mixer_frequency and the buffer calls
  // leave no entry.
  std::vector<std::string> calls;
  // The buffer last handed out; delivered gets a copy of it at each free_stream_buffer.
  std::vector<std::uint8_t> buffer;
  std::vector<std::vector<std::uint8_t>> delivered;
  // The format from the last successful play_stream, used to size each buffer.
  int frames = 0;
  int bits = 0;
  bool stereo = false;
  // Text returned by error_text; one test clears it to get the sink's own step messages.
  std::string error = "device says no";
};

class fake_device : public audio_device {
public:
  // The state is shared so the test can still read it after the sink has taken and destroyed the
  // device.
  explicit fake_device(std::shared_ptr<fake_device_state> state) : m_state(std::move(state)) {}
  bool init() override { return record("init", m_state->init_ok); }
  bool install_sound() override { return record("install_sound", m_state->install_ok); }
  bool has_digital_driver() override { return m_state->has_driver; }
  int mixer_frequency() override { return 44100; }
  bool play_stream(int frames, int bits, bool stereo, int) override {
    // 16-bit and 8-bit requests fail independently, so the fallback from 16 to 8 bits can be
    // driven.
    const bool ok = bits == 16 ? m_state->stream16_ok : m_state->stream8_ok;
    record("play_stream " + std::to_string(bits), ok);
    if (ok) {
      m_state->frames = frames;
      m_state->bits = bits;
      m_state->stereo = stereo;
    }
    return ok;
  }
  void* get_stream_buffer() override {
    // While busy_polls is above zero each poll is answered with null and counts it down.
    if (m_state->busy_polls > 0) {
      --m_state->busy_polls;
      return nullptr;
    }
    // Stale bytes, so that a sink which leaves any of them in place is caught.
    m_state->buffer.assign(static_cast<std::size_t>(m_state->frames) * (m_state->stereo ? 2 : 1) * (m_state->bits / 8),
                           0xAB);
    // Size is frames × channels × bytes per sample: 4 stereo 16-bit frames make 16 bytes.
    return m_state->buffer.data();
  }
  // The whole buffer is copied as handed back, so any byte the sink did not overwrite still shows
  // as 0xAB.
  void free_stream_buffer() override { m_state->delivered.push_back(m_state->buffer); }
  void voice_stop() override { record("voice_stop", true); }
  void voice_start() override { record("voice_start", true); }
  void rest(int ms) override { record("rest " + std::to_string(ms), true); }
  void stop_stream() override { record("stop_stream", true); }
  void remove_sound() override { record("remove_sound", true); }
  void exit() override { record("exit", true); }
  std::string error_text() override { return m_state->error; }

private:
  bool record(std::string call, bool result) {
    m_state->calls.push_back(std::move(call));
    return result;
  }
  std::shared_ptr<fake_device_state> m_state;
};

// Makes the protected poll_device callable, so a test can ask for one device buffer directly.
class testable_allegro_stream : public allegro42_stream_raii {
public:
  using allegro42_stream_raii::allegro42_stream_raii;
  using allegro42_stream_raii::poll_device;
};

// The sink owns the device; the test keeps only the shared state to inspect.
std::unique_ptr<testable_allegro_stream> open_stream(player_settings& settings, textout& log,
                                                     const std::shared_ptr<fake_device_state>& state) {
  return std::make_unique<testable_allegro_stream>(settings, log, std::make_unique<fake_device>(state));
}

// Reads byte pairs in host order, the way the sink filled the 16-bit buffer.
std::vector<std::uint16_t> words_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint16_t> words(bytes.size() / 2);
  std::memcpy(words.data(), bytes.data(), words.size() * 2);
  return words;
}

TEST(AllegroStream, DefaultSetUp) {
  auto state = std::make_shared<fake_device_state>();
  player_settings settings = plain_settings();
  // Verbose so that the sink logs the values it chose.
  settings.verbose = true;
  textout_dummy log;
  {
    auto sink = open_stream(settings, log, state);
    // The sink writes its chosen values back into settings: 46 ms at 44100 Hz gives 1024 frames,
    // as frames_per_device_buffer does.
    EXPECT_EQ(settings.buffer_ms, 46);
    EXPECT_EQ(settings.period_ms, 11);
    EXPECT_EQ(settings.update_interval_ms, 50);
    EXPECT_EQ(sink->frames_per_buffer(), 1024);
    EXPECT_EQ(sink->bits(), 16);
    EXPECT_TRUE(state->stereo);
    EXPECT_EQ(log.text(), zrk::ustring("Allegro-4.2:\n allegro samplerate: 44100\n latency: 46\n period: 11\n"
                                       " frames per buffer: 1024\n ui redraw: 50\n"));
    // Pause maps to voice_stop, resume to voice_start and wait_ms(3) to rest 3; each reports true.
    EXPECT_TRUE(sink->pause_output());
    EXPECT_TRUE(sink->resume_output());
    EXPECT_TRUE(sink->wait_ms(3));
    EXPECT_FALSE(sink->discards_audio());
  }
  // Leaving the block destroys the sink, which stops the stream, removes sound and exits, after
  // the set-up calls in order.
  EXPECT_EQ(state->calls, (std::vector<std::string>{"init", "install_sound", "play_stream 16", "voice_stop",
                                                    "voice_start", "rest 3", "stop_stream", "remove_sound", "exit"}));
}

TEST(AllegroStream, SetUpFailuresUndoWhatWasDone) {
  struct case_row {
    const char* what;
    void (*arrange)(fake_device_state&, player_settings&);
    bool library_error;  // allegro42_exception with the device's text
    const char* message;
    std::vector<std::string> calls;
  };
  // A failed init undoes nothing, a failed install only exits, and any later failure removes sound
  // and then exits; device failures carry the device's text, the sink's own checks carry theirs.
  const std::vector<case_row> cases = {
      {"init fails",
       [](fake_device_state& s, player_settings&) { s.init_ok = false; },
       true,
       "device says no",
       {"init"}},
      {"no sound",
       [](fake_device_state& s, player_settings&) { s.install_ok = false; },
       true,
       "device says no",
       {"init", "install_sound", "exit"}},
      {"no card",
       [](fake_device_state& s, player_settings&) { s.has_driver = false; },
       false,
       "no audio device found",
       {"init", "install_sound", "remove_sound", "exit"}},
      {"float",
       [](fake_device_state&, player_settings& p) { p.use_float = true; },
       false,
       "floating point is unsupported",
       {"init", "install_sound", "remove_sound", "exit"}},
      {"quad",
       [](fake_device_state&, player_settings& p) { p.channels = 4; },
       false,
       "only mono or stereo supported",
       {"init", "install_sound", "remove_sound", "exit"}},
      {"no rate",
       [](fake_device_state&, player_settings& p) { p.samplerate = 0; },
       false,
       "invalid sample rate",
       {"init", "install_sound", "remove_sound", "exit"}},
      {"no stream",
       [](fake_device_state& s, player_settings&) { s.stream16_ok = s.stream8_ok = false; },
       true,
       "device says no",
       {"init", "install_sound", "play_stream 16", "play_stream 8", "remove_sound", "exit"}},
  };
  for (const case_row& row : cases) {
    auto state = std::make_shared<fake_device_state>();
    player_settings settings = plain_settings();
    row.arrange(*state, settings);
    textout_dummy log;
    try {
      // The sink is discarded at once; construction alone must throw.
      open_stream(settings, log, state);
      ADD_FAILURE() << row.what << ": no error";
    } catch (const allegro42_exception& e) {
      EXPECT_TRUE(row.library_error) << row.what;
      EXPECT_EQ(std::string(e.what()), row.message) << row.what;
    } catch (const korvane123::exception& e) {
      EXPECT_FALSE(row.library_error) << row.what;
      EXPECT_EQ(std::string(e.what()), row.message) << row.what;
    }
    EXPECT_EQ(state->calls, row.calls) << row.what;
  }
}

TEST(AllegroStream, FailureWithoutLibraryTextNamesTheStep) {
  struct case_row {
    void (*arrange)(fake_device_state&);
    const char* message;
  };
  const case_row cases[] = {
      {[](fake_device_state& s) { s.init_ok = false; }, "cannot initialise the sound system"},
      {[](fake_device_state& s) { s.install_ok = false; }, "cannot install a sound driver"},
      {[](fake_device_state& s) { s.stream16_ok = s.stream8_ok = false; }, "cannot open the audio stream"},
  };
  for (const case_row& row : cases) {
    auto state = std::make_shared<fake_device_state>();
    // With an empty device text the exception names the step that failed instead.
    state->error.clear();
    row.arrange(*state);
    player_settings settings = plain_settings();
    textout_dummy log;
    try {
      open_stream(settings, log, state);
      ADD_FAILURE() << row.message << ": no error";
    } catch (const allegro42_exception& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

TEST(AllegroStream, WritesWaitForOneDeviceBufferAndDeliverOffsetBinary) {
  auto state = std::make_shared<fake_device_state>();
  // The device says twice that no buffer is free before handing one out.
  state->busy_polls = 2;
  player_settings settings = plain_settings();
  settings.buffer_ms = 1;
  // 1 ms at 8000 Hz gives 4 frames; in stereo 16-bit that is 8 words per device buffer.
  settings.samplerate = 8000;  // 4 frames per buffer
  textout_dummy log;
  auto sink = open_stream(settings, log, state);
  ASSERT_EQ(sink->frames_per_buffer(), 4);

  std::vector<std::int16_t> left{0, -32768, 32767, 1, 100}, right{-1, 2, 3, 4, 200};
  std::vector<std::int16_t*> buffers{left.data(), right.data()};
  // Only the first 3 of the 5 values per channel go in here; the remaining two frames follow
  // interleaved.
  sink->write_int16(buffers, 3);
  EXPECT_TRUE(state->delivered.empty()) << "three frames are less than one buffer";
  // The rest arrives interleaved, as the playback loop hands it over.
  const std::vector<std::int16_t> rest{1, 4, 100, 200};
  // 3 + 2 = 5 frames: one 4-frame buffer is delivered and one frame stays queued.
  sink->write_interleaved_int16(rest.data(), 2, 2);
  ASSERT_EQ(state->delivered.size(), 1u);
  // Samples go out as offset binary, value + 0x8000 in 16 bits: 0 → 0x8000, -1 → 0x7FFF, -32768 →
  // 0x0000, 32767 → 0xFFFF.
  EXPECT_EQ(words_of(state->delivered[0]),
            (std::vector<std::uint16_t>{0x8000, 0x7FFF, 0x0000, 0x8002, 0xFFFF, 0x8003, 0x8001, 0x8004}));
  // The device had no free buffer twice; the sink slept a millisecond each time.
  EXPECT_EQ(std::count(state->calls.begin(), state->calls.end(), "rest 1"), 2);

  // One frame (100, 200) is still queued; a buffer requested now is completed with silence.
  ASSERT_TRUE(sink->poll_device());
  // The queued frame 100, 200 becomes 0x8064, 0x80C8 and the other three frames are filled with
  // silence 0x8000, covering every stale byte.
  EXPECT_EQ(words_of(state->delivered[1]),
            (std::vector<std::uint16_t>{0x8064, 0x80C8, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000}));
  // With nothing queued, a polled buffer is all silence.
  ASSERT_TRUE(sink->poll_device());
  EXPECT_EQ(words_of(state->delivered[2]), std::vector<std::uint16_t>(8, 0x8000));
}

TEST(AllegroStream, EightBitFallbackAndMonoFloat) {
  auto state = std::make_shared<fake_device_state>();
  // Only the 16-bit request fails, so the sink must fall back to 8 bits.
  state->stream16_ok = false;
  player_settings settings = plain_settings();
  settings.channels = 1;
  settings.buffer_ms = 1;
  settings.samplerate = 8000;
  textout_dummy log;
  auto sink = open_stream(settings, log, state);
  EXPECT_EQ(sink->bits(), 8);
  EXPECT_FALSE(state->stereo);
  std::vector<float> mono{0.0f, -1.0f, 1.0f, 0.5f};
  std::vector<float*> buffers{mono.data()};
  // Four mono frames fill one 4-frame buffer, which goes out straight away.
  sink->write_float(buffers, 4);
  ASSERT_EQ(state->delivered.size(), 1u);
  // 8-bit output is unsigned with 0x80 as zero: -1.0 → 0x00, 1.0 → 0xFF and 0.5 → 0xC0.
  EXPECT_EQ(state->delivered[0], (std::vector<std::uint8_t>{0x80, 0x00, 0xFF, 0xC0}));
}

}  // namespace
}  // namespace korvane123
