// Fuzz target: opens a module from memory through korvane::module, renders a few thousand frames with
// settings taken from the input, seeks and renders again. An Ogg stream, which is no module, is
// imported as a sample file instead, as a caller adds samples to a module. With clang and KORVANE_FUZZ it is a
// libFuzzer program; with replay_main.cpp it is `korvane_fuzz_replay <files or folders>`, which runs
// every file once (the tests replay the shared corpus with it).
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "input_heap.hpp"
#include "libkorvane/libkorvane.hpp"
#include "soundlib/Sndfile.hpp"

namespace {

// Loader messages are of no interest here.
class null_buffer final : public std::streambuf {
protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Render settings from the last bytes of the input; the whole input is still the module, so a
// real file replays with settings of its own.
struct render_settings {
  std::int32_t samplerate = 44100;
  int channels = 2;
  bool floatOutput = false;
  bool planar = false;
  std::int32_t filterTaps = 8;
  std::int32_t ramping = -1;
  std::int32_t separation = 100;
  std::int32_t gain = 0;
  std::int64_t dither = 1;
  bool amiga = false;
  const char* atEnd = "fadeout";
  double seekSeconds = 0.0;
  std::int32_t seekOrder = -1;
  std::int32_t seekRow = 0;
};

render_settings settings_from(const std::uint8_t* data, std::size_t size) {
  std::uint8_t b[8] = {};
  const std::size_t n = size < sizeof(b) ? size : sizeof(b);
  std::memcpy(b + sizeof(b) - n, data + size - n, n);
  static constexpr std::int32_t rates[] = {8000, 22050, 44100, 48000, 96000, 11025, 32000, 192000};
  static constexpr std::int32_t taps[] = {1, 2, 4, 8};
  static constexpr const char* atEnd[] = {"fadeout", "continue", "stop", "fadeout"};
  render_settings s;
  s.samplerate = rates[b[0] & 7];
  s.channels = (b[0] & 0x18) == 0 ? 1 : (b[0] & 0x18) == 0x18 ? 4 : 2;
  s.floatOutput = b[0] & 0x20;
  s.planar = b[0] & 0x40;
  s.filterTaps = taps[b[1] & 3];
  s.ramping = static_cast<std::int32_t>((b[1] >> 2) & 7) - 1;
  s.separation = (b[2] & 0x7F) * 2;
  s.gain = static_cast<std::int8_t>(b[3]) * 20;
  s.dither = b[1] >> 6;
  s.amiga = b[2] & 0x80;
  s.atEnd = atEnd[b[4] & 3];
  s.seekSeconds = (b[5] & 0x7F) * 0.5;
  s.seekOrder = (b[4] & 4) ? b[6] : -1;
  s.seekRow = b[7] & 0x3F;
  return s;
}

void render(korvane::module& mod, const render_settings& s, std::size_t frames) {
  constexpr std::size_t chunk = 1024;
  std::vector<std::int16_t> ints(chunk * 4);
  std::vector<float> floats(chunk * 4);
  while (frames > 0) {
    const std::size_t count = frames < chunk ? frames : chunk;
    std::size_t got = 0;
    std::int16_t* i[4] = {&ints[0], &ints[chunk], &ints[2 * chunk], &ints[3 * chunk]};
    float* f[4] = {&floats[0], &floats[chunk], &floats[2 * chunk], &floats[3 * chunk]};
    if (s.channels == 1)
      got = s.floatOutput ? mod.read_float_mono(s.samplerate, count, f[0]) : mod.read_mono(s.samplerate, count, i[0]);
    else if (s.channels == 2 && s.planar)
      got = s.floatOutput ? mod.read_float_stereo(s.samplerate, count, f[0], f[1])
                          : mod.read_stereo(s.samplerate, count, i[0], i[1]);
    else if (s.channels == 2)
      got = s.floatOutput ? mod.read_interleaved_float_stereo(s.samplerate, count, f[0])
                          : mod.read_interleaved_stereo(s.samplerate, count, i[0]);
    else if (s.planar)
      got = s.floatOutput ? mod.read_float_quad(s.samplerate, count, f[0], f[1], f[2], f[3])
                          : mod.read_quad(s.samplerate, count, i[0], i[1], i[2], i[3]);
    else
      got = s.floatOutput ? mod.read_interleaved_float_quad(s.samplerate, count, f[0])
                          : mod.read_interleaved_quad(s.samplerate, count, i[0]);
    if (got == 0)
      return;
    frames -= got;
  }
}

// The queries a player makes while it shows a module.
void describe(const korvane::module& mod) {
  for (const std::string& key : mod.get_metadata_keys())
    mod.get_metadata(key);
  mod.get_subsong_names();
  mod.get_order_names();
  mod.get_channel_names();
  const std::int32_t pattern = mod.get_current_pattern();
  const std::int32_t row = mod.get_current_row();
  for (std::int32_t channel = 0; channel < mod.get_num_channels() && channel < 64; ++channel) {
    mod.format_pattern_row_channel(pattern, row, channel, 13, true);
    mod.get_current_channel_vu_mono(channel);
  }
}

struct null_log final : Korvane::ILog {
  void AddToLog(Korvane::LogLevel, const zrk::ustring&) override {}
};

// Ogg Vorbis reaches the decoder through the sample import that library callers use.
void import_sample(const std::uint8_t* data, std::size_t size) {
  null_log log;
  Korvane::CSoundFile sndFile;
  sndFile.SetCustomLog(&log);
  zrk::IO::FileReader file(std::span<const std::uint8_t>(data, size));
  sndFile.ImportSampleFile(1, file, false, false);
}

void run_one(const std::uint8_t* data, std::size_t size) {
  if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) {
    import_sample(data, size);
    return;
  }
  const render_settings s = settings_from(data, size);
  null_buffer sink;
  std::ostream log(&sink);
  try {
    korvane::module mod(data, size, log, {{"play.at_end", s.atEnd}});
    mod.set_repeat_count(0);
    mod.set_render_param(korvane::KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH, s.filterTaps);
    mod.set_render_param(korvane::KORVANE_RENDER_VOLUME_RAMPING, s.ramping);
    mod.set_render_param(korvane::KORVANE_RENDER_STEREO_SEPARATION_PERCENT, s.separation);
    mod.set_render_param(korvane::KORVANE_RENDER_MASTER_GAIN_MILLIBEL, s.gain);
    mod.ctl_set_integer("dither", s.dither);
    mod.ctl_set_boolean("render.resampler.emulate_amiga", s.amiga);
    render(mod, s, 4096);
    describe(mod);
    if (s.seekOrder >= 0)
      mod.set_position_order_row(s.seekOrder, s.seekRow);
    else
      mod.set_position_seconds(s.seekSeconds);
    render(mod, s, 4096);
    if (mod.get_num_subsongs() > 1) {
      mod.select_subsong(mod.get_num_subsongs() - 1);
      render(mod, s, 1024);
    }
  } catch (const std::exception&) {
    // A refused or damaged file ends here; only crashes and sanitizer reports are findings.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const korvane_fuzz::input_heap_scope heap;
  if (size > 0)
    run_one(data, size);
  return 0;
}
