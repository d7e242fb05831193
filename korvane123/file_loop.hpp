// The file loop of the info, ui and batch modes, the handling of one file (also used by render
// mode), and the probe loop: opening each file, loading it as a module, writing its information,
// telling the sink its metadata and playing it. Errors in one file are reported with its name and
// do not stop the others. Called by the main flow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

#include "korvane123/audio_streams.hpp"
#include "korvane123/player_settings.hpp"
#include "korvane123/player_startup.hpp"
#include "korvane123/textout.hpp"
#include "libkorvane/libkorvane.hpp"

namespace korvane123 {

// Where the file loop writes: the log for information and status, the error output for the
// reports of failed files (the log itself unless the log is silenced by --quiet).
struct player_outputs {
  textout& log;
  textout& errors;
};

// The whole list, in order, randomized once or shuffled, restarting when asked; gives the number of
// files that failed. The quit key ends it by silent_exit_exception; errors that are not a single
// file's pass out.
std::size_t run_file_loop(player_settings& settings, const player_outputs& out, write_buffers_interface& sink,
                          player_random& generator);

// One file from opening to closing; a failure to open, load or play it is reported, not thrown,
// and gives false. The quit and file keys pass out. The second form asks for the sink only once the module has
// loaded, so a missing or broken input never creates (or truncates) an output file; exceptions of
// the sink factory pass out.
bool play_file(player_settings& settings, const std::string& filename, const player_outputs& out,
               write_buffers_interface& sink);
bool play_file(player_settings& settings, const std::string& filename, const player_outputs& out,
               const std::function<write_buffers_interface&()>& make_sink);

// Information, metadata, seek and playback of a loaded module.
void handle_module(player_settings& settings, const std::string& filename, std::uint64_t file_size,
                   korvane::module& module, textout& log, write_buffers_interface& sink);

// Probe mode: every file in list order, no module is loaded; gives the number of files that failed.
std::size_t run_probe_loop(player_settings& settings, const player_outputs& out);
void probe_one_file(player_settings& settings, const std::string& filename, std::uint64_t file_size,
                    std::istream& input, textout& log);

metadata_map_type metadata_map(const korvane::module& module);

}  // namespace korvane123
