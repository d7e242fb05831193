// The player's main flow; see main_flow.hpp.
#include "korvane123/main_flow.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "korvane123/allegro_stream.hpp"
#include "korvane123/audio_streams.hpp"
#include "korvane123/command_line.hpp"
#include "korvane123/file_loop.hpp"
#include "korvane123/player_settings.hpp"
#include "korvane123/player_startup.hpp"
#include "korvane123/terminal_mode.hpp"
#include "libkorvane/libkorvane.hpp"
#include "zrk/console/console_encoding.hpp"

namespace korvane123 {

namespace {

// The three text outputs the main flow owns for its whole run.
struct text_outputs {
  textout_dummy silent;
  textout_ostream console{std::cout};
  textout_ostream errors{std::clog};
};

// Whatever way the main flow is left, the terminal gets its settings back before the exit code is
// returned (the exit handler and the signal handlers cover the other ways out).
struct terminal_restorer {
  ~terminal_restorer() { restore_terminal(); }
};

// Every error of the main flow is written here; its text may quote an argument as given.
void write_error(textout& errors, const zrk::ustring& prefix, const zrk::ustring& text) {
  errors << prefix << printable_text(text) << lf;
  errors.flush_text();
}

// Where the short usage after a command-line error goes. When the arguments ask for audio on the
// standard output, that is where the next program reads audio, so the usage goes to the error output;
// "--stdout" counts wherever it stands, also after the argument that was wrong.
textout& usage_output(int argc, const char* const* argv, text_outputs& out) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]) == "--stdout")
      return out.errors;
  }
  return out.console;
}

void write_args_error(const args_error_exception& e, textout& usage, text_outputs& out,
                      const library_information& library) {
  if (!e.message().empty())
    write_error(out.errors, "error: ", e.message());
  write_usage(usage, library, true, false, false, {});
}

// Parses and validates the command line; a help or version answer or an error gives the exit code.
bool parse_arguments(int argc, const char* const* argv, text_outputs& out, const library_information& library,
                     player_settings& settings, int& exit_code) {
  exit_code = 0;
  try {
    settings = parse_command_line(command_arguments(argc, argv), out.errors);
    validate_settings(settings);
    return true;
  } catch (const args_error_exception& e) {
    write_args_error(e, usage_output(argc, argv, out), out, library);
    exit_code = 1;
  } catch (const show_help_exception& e) {
    write_usage(out.console, library, true, e.long_help(), false, e.message());
  } catch (const show_help_keyboard_exception&) {
    write_keyboard_help(out.console, false, library);
  } catch (const show_man_help_exception&) {
    write_usage(out.console, library, false, true, true, {});
  } catch (const show_man_version_exception&) {
    write_man_version(out.console);
  } catch (const show_long_version_number_exception&) {
    write_version_info(out.console, true, library);
    out.console.flush_text();
  } catch (const show_version_number_exception&) {
    write_version_info(out.console, false, library);
    out.console.flush_text();
  } catch (const show_short_version_number_exception&) {
    write_short_version(out.console, library);
  } catch (const show_credits_exception&) {
    write_credits(out.console, library);
  } catch (const show_license_exception&) {
    write_license(out.console, library);
  } catch (const silent_exit_exception&) {
  } catch (const std::exception& e) {
    write_error(out.errors, "error: ", zrk::get_exception_text(e));
    exit_code = 1;
  } catch (...) {
    write_error(out.errors, "unknown error", {});
    exit_code = 1;
  }
  return false;
}

std::size_t run_render_mode(player_settings& settings, const player_outputs& outputs) {
  const std::vector<std::string> filenames = settings.filenames;
  std::size_t failed = 0;
  for (const std::string& filename : filenames) {
    resolve_interval_defaults(settings);
    const std::string output_path = filename + "." + settings.output_type;
    std::unique_ptr<file_audio_stream_raii> sink;
    if (!play_file(settings, filename, outputs, [&]() -> write_buffers_interface& {
          sink = std::make_unique<file_audio_stream_raii>(settings, output_path);
          return *sink;
        }))
      ++failed;
    ++settings.playlist_index;
  }
  return failed;
}

// Gives the number of files that failed.
std::size_t run_mode(player_settings& settings, const player_outputs& outputs, player_random& generator) {
  switch (settings.mode) {
  case player_mode::probe: return run_probe_loop(settings, outputs);
  case player_mode::info: {
    void_audio_stream sink;
    return run_file_loop(settings, outputs, sink, generator);
  }
  case player_mode::ui:
  case player_mode::batch:
    if (settings.use_stdout) {
      resolve_interval_defaults(settings);
      stdout_stream_raii sink;
      return run_file_loop(settings, outputs, sink, generator);
    }
    if (!settings.output_filename.empty()) {
      resolve_interval_defaults(settings);
      file_audio_stream_raii sink(settings, settings.output_filename);
      return run_file_loop(settings, outputs, sink, generator);
    }
    if (settings.driver.empty() || settings.driver == "allegro42") {
      allegro42_stream_raii sink(settings, outputs.log);
      return run_file_loop(settings, outputs, sink, generator);
    }
    throw exception("audio driver '" + settings.driver + "' not found");
  case player_mode::render: return run_render_mode(settings, outputs);
  case player_mode::none: break;
  }
  return 0;
}

}  // namespace

library_information make_library_information() {
  return {[](const std::string& key) { return zrk::string_to_ustring(korvane::get_string(key)); },
          [] {
            std::vector<zrk::ustring> extensions;
            for (const std::string& extension : korvane::get_supported_extensions())
              extensions.push_back(zrk::string_to_ustring(extension));
            return extensions;
          }};
}

int player_main(int argc, const char* const* argv) {
  terminal_restorer restorer;
  text_outputs out;
  const library_information library = make_library_information();
  player_settings settings;
  int exit_code = 0;
  if (!parse_arguments(argc, argv, out, library, settings, exit_code))
    return exit_code;

  try {
    const bool stdin_carries_data = std::any_of(settings.filenames.begin(), settings.filenames.end(),
                                                [](const std::string& f) { return f == "-"; });
    textout& log = settings.quiet        ? static_cast<textout&>(out.silent)
                   : settings.use_stdout ? static_cast<textout&>(out.errors)
                                         : static_cast<textout&>(out.console);
    // Quiet silences the log, not the reports of files that failed.
    textout& errors = settings.quiet ? static_cast<textout&>(out.errors) : log;
    if (settings.mode == player_mode::ui && !stdin_carries_data && ::isatty(0))
      enter_raw_terminal_mode(0);
    write_version_info(log, settings.verbose, library);
    if (settings.verbose)
      write_settings_dump(log, settings);
    log.flush_text();
    player_random generator;
    seed_random_generators(generator);
    // A file that could not be probed, shown, played or rendered makes the whole run fail, so
    // that scripts notice; the other files are still handled.
    return run_mode(settings, player_outputs{log, errors}, generator) == 0 ? 0 : 1;
  } catch (const args_error_exception& e) {
    write_args_error(e, usage_output(argc, argv, out), out, library);
  } catch (const allegro42_exception& e) {
    write_error(out.errors, "Allegro-4.2 error: ", zrk::get_exception_text(e));
  } catch (const silent_exit_exception&) {
    return 0;
  } catch (const std::exception& e) {
    write_error(out.errors, "error: ", zrk::get_exception_text(e));
  } catch (...) {
    write_error(out.errors, "unknown error", {});
  }
  return 1;
}

}  // namespace korvane123
