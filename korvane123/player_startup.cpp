// Argument conversion, settings dump and seeding; see player_startup.hpp.
#include "korvane123/player_startup.hpp"

#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "zrk/console/console_encoding.hpp"

namespace korvane123 {

namespace {

// Booleans go through this because the output stream deletes its bool overload; the dump shows
// each flag as "0" or "1".
const char* flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// Each entry keeps argv's raw bytes beside their decoded text, so later code can use either form
// at the same index; a null entry becomes an empty pair instead of being dropped, which keeps the
// indices lined up with argv.
std::vector<command_argument> command_arguments(int argc, const char* const* argv) {
  std::vector<command_argument> args;
  for (int i = 0; i < argc; ++i) {
    std::string bytes = argv[i] ? argv[i] : "";
    zrk::ustring text = zrk::ustring_from_locale(bytes);
    args.push_back({std::move(bytes), std::move(text)});
  }
  return args;
}

// The values are written as stored, so an unresolved interval shows its special value, such as
// "-1ms".
void write_settings_dump(textout& log, const player_settings& s) {
  log << "Quiet: " << flag(s.quiet) << lf;
  log << "Verbose: " << flag(s.verbose) << lf;
  log << "Mode : " << mode_name(s.mode) << lf;
  log << "Show progress: " << flag(s.show_progress) << lf;
  log << "Show peak meters: " << flag(s.show_meters) << lf;
  log << "Show channel peak meters: " << flag(s.show_channel_meters) << lf;
  log << "Show details: " << flag(s.show_details) << lf;
  log << "Show message: " << flag(s.show_message) << lf;
  log << "Update: " << s.update_interval_ms << "ms" << lf;
  log << "Device: " << printable_text(s.device) << lf;
  log << "Buffer: " << s.buffer_ms << "ms" << lf;
  log << "Period: " << s.period_ms << "ms" << lf;
  log << "Samplerate: " << s.samplerate << lf;
  log << "Channels: " << s.channels << lf;
  log << "Float: " << flag(s.use_float) << lf;
  // The int is multiplied by a double, so the shortest-form double writer prints it: 150 shows as
  // "1.5" and -300 as "-3".
  log << "Gain: " << s.gain_mb * 0.01 << lf;
  log << "Stereo separation: " << s.stereo_separation << lf;
  log << "Interpolation filter taps: " << s.filter_taps << lf;
  log << "Volume ramping strength: " << s.ramping << lf;
  // The step counts are turned back into factors, so the dump shows the multiplier and not the
  // internal step count.
  log << "Tempo: " << steps_to_factor(s.tempo_steps) << lf;
  log << "Pitch: " << steps_to_factor(s.pitch_steps) << lf;
  log << "Output dithering: " << s.dither << lf;
  log << "Repeat count: " << s.repeat_count << lf;
  log << "Seek target: " << s.seek_target << lf;
  log << "End time: " << s.end_time << lf;
  log << "Standard output: " << flag(s.use_stdout) << lf;
  log << "Output filename: " << path_to_text(s.output_filename) << lf;
  log << "Force overwrite output file: " << flag(s.force_overwrite) << lf;
  // Pairs come in the map's sorted key order, with "; " only between them; an empty map leaves
  // just "Ctls: " on its line.
  log << "Ctls: ";
  bool first = true;
  for (const auto& [key, value] : s.ctls) {
    if (!first)
      log << "; ";
    log << printable_text(key) << "=" << printable_text(value);
    first = false;
  }
  log << lf << lf;
  log << "Files: " << lf;
  // Paths are raw bytes that may not be UTF-8, so path_to_text converts each one before it reaches
  // the UTF-8 log.
  for (const std::string& name : s.filenames)
    log << " " << path_to_text(name) << lf;
  log << lf;
}

void seed_random_generators(player_random& generator) {
  seed_random_generators(
      generator, [] { return static_cast<std::uint32_t>(std::random_device("default")()); }, std::time(nullptr));
}

void seed_random_generators(player_random& generator, const std::function<std::uint32_t()>& random_device,
                            std::time_t now) {
  // Truncating to 32 bits is harmless here, because the time only adds entropy to the seed
  // sequence.
  const auto seconds = static_cast<std::uint32_t>(now);
  // Both the device call and the seed_seq construction sit inside the try, so a device that throws
  // any std::exception leads to seeding from the time alone.
  try {
    std::seed_seq seeds{random_device(), seconds};
    generator.seed(seeds);
  } catch (const std::exception&) {
    std::seed_seq seeds{seconds};
    generator.seed(seeds);
  }
  // The draw covers the whole 32-bit range, and it comes after seeding, so the C library's
  // sequence follows from the player generator's seed.
  std::uniform_int_distribution<std::uint32_t> draw(0, 4294967295u);
  std::srand(draw(generator));
}

}  // namespace korvane123
