// File loop, per-file handling and probe loop; see file_loop.hpp.
#include "korvane123/file_loop.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "korvane123/info_text.hpp"
#include "korvane123/key_control.hpp"
#include "korvane123/path_text.hpp"
#include "korvane123/playback_loop.hpp"
#include "zrk/console/console_encoding.hpp"
#include "zrk/format/number_text.hpp"
#include "zrk/string/control_characters.hpp"

namespace korvane123 {

namespace {

// One opened input: a file, or standard input for "-" (whose size is unknown and shows as 0).
class input_file {
public:
  // For "-" the stream is std::cin, the size stays 0 and m_file is never opened.
  explicit input_file(const std::string& filename) {
    if (filename == "-") {
      m_input = &std::cin;
      return;
    }
    // A folder opens as a stream on some systems and only fails when read, with a misleading text.
    std::error_code ignored;
    if (std::filesystem::is_directory(filename, ignored))
      throw exception("is a directory");
    // The size is measured before the open check. On a failed open tellg gives -1, which maps to
    // 0, and the check after the seeks then throws.
    m_file.open(filename, std::ios::in | std::ios::binary);
    m_file.seekg(0, std::ios::end);
    const std::streamoff end = m_file.tellg();
    m_size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    m_file.seekg(0, std::ios::beg);
    if (!m_file.is_open() || m_file.fail() || m_file.bad())
      throw exception("file open error");
  }

  // m_input points either at m_file or at std::cin, as chosen in the constructor.
  std::istream& stream() { return *m_input; }
  std::uint64_t size() const { return m_size; }

private:
  std::ifstream m_file;
  std::istream* m_input = &m_file;
  std::uint64_t m_size = 0;
};

zrk::ustring utf8(const std::string& text) { return zrk::string_to_ustring(text); }
zrk::ustring decimal(std::int64_t value) { return zrk::string_to_ustring(zrk::to_decimal_text(value)); }

// The collected library messages, without the line feed of the last one. They may quote the file
// (a sample's file name), so its control characters are replaced like those of the metadata.
zrk::ustring collected_text(const std::ostringstream& collected) {
  // Line feeds are kept because the library writes one message per line.
  zrk::ustring text = zrk::replace_control_characters(collected.str(), zrk::line_feeds::kept);
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// "errors loading 'name'[: messages]" then "error playing 'name': text" (or the unknown form); the
// probe loop says "probing" in both lines.
void report_file_error(textout& errors, bool probing, const std::string& filename, const zrk::ustring& messages,
                       const std::exception* error) {
  // When probing, both lines say "probing"; otherwise the first says "loading" and the second
  // "playing".
  const zrk::ustring name = path_to_text(filename);
  const char* action = probing ? "probing" : "playing";
  errors << "errors " << (probing ? "probing" : "loading") << " '" << name << "'";
  if (!messages.empty())
    errors << ": " << messages;
  errors << lf;
  if (error)
    errors << "error " << action << " '" << name << "': " << printable_error_text(*error) << lf;
  else
    errors << "unknown error " << action << " '" << name << "'" << lf;
}

// Runs one step of handling a file. A failure is reported as this file's and gives false; the quit
// and file keys pass out to the loop.
template <typename Step>
bool run_reporting_failures(const player_outputs& out, bool probing, const std::string& filename,
                            const std::ostringstream& collected, Step step) {
  // The file keys and the silent exit are rethrown so they reach the loops. Any other exception is
  // reported as this file's, followed by a blank line, and both outputs are flushed before
  // returning false.
  try {
    step();
    return true;
  } catch (const prev_file&) {
    throw;
  } catch (const next_file&) {
    throw;
  } catch (const silent_exit_exception&) {
    throw;
  } catch (const std::exception& e) {
    report_file_error(out.errors, probing, filename, collected_text(collected), &e);
  } catch (...) {
    report_file_error(out.errors, probing, filename, collected_text(collected), nullptr);
  }
  out.errors << lf;
  out.errors.flush_text();
  out.log.flush_text();
  return false;
}

// "Playlist", "Prev/Next" and "Path": the fields every mode starts with.
void add_list_fields(std::vector<info_field>& fields, const player_settings& settings, const std::string& filename) {
  // The index is clamped at 0. For example, with 3 files and index 0 this gives "1/3", an empty
  // previous name and filenames[1] as the next one.
  const std::size_t count = settings.filenames.size();
  const auto index = static_cast<std::size_t>(std::max(settings.playlist_index, 0));
  if (count > 1) {
    fields.emplace_back(
        "Playlist", decimal(static_cast<std::int64_t>(index) + 1) + "/" + decimal(static_cast<std::int64_t>(count)));
    // The second test keeps a stale index beyond the list from reading past its end.
    const std::string previous = index > 0 && index - 1 < count ? file_name_part(settings.filenames[index - 1]) : "";
    const std::string next = index + 1 < count ? file_name_part(settings.filenames[index + 1]) : "";
    // Appended, not a literal + temporary, which makes g++ 12 warn in Release of an overlapping copy.
    zrk::ustring neighbours("'");
    neighbours.append(path_to_text(previous)).append("' / ['").append(path_to_text(file_name_part(filename)));
    neighbours.append("'] / '").append(path_to_text(next)).append("'");
    fields.emplace_back("Prev/Next", neighbours);
  }
  if (settings.verbose)
    fields.emplace_back("Path", path_to_text(filename));
}

void add_name_and_size(std::vector<info_field>& fields, const std::string& filename, std::uint64_t file_size) {
  fields.emplace_back("Filename", path_to_text(file_name_part(filename)));
  fields.emplace_back("Size", format_byte_size(file_size));
}

// Copies the --ctl pairs into the library's map type, converting key and value to byte strings.
korvane::module::initial_ctls_map initial_ctls(const player_settings& settings) {
  korvane::module::initial_ctls_map ctls;
  for (const auto& [key, value] : settings.ctls)
    ctls.emplace(zrk::ustring_bytes(key), zrk::ustring_bytes(value));
  return ctls;
}

// Moves `position` by a file key: back stops at the first file, forward at the end of the list.
std::size_t after_file_key(std::size_t position, std::size_t count, int steps, bool forward) {
  const auto distance = static_cast<std::size_t>(std::max(steps, 0));
  if (forward)
    return std::min(count, position + distance);
  return position > distance ? position - distance : 0;
}

// playlist_index is set before each file so its list fields show it. The position only advances by
// one when a file ends or fails; the file keys move it by their count instead.
std::size_t ordered_pass(player_settings& settings, const player_outputs& out, write_buffers_interface& sink) {
  const std::size_t count = settings.filenames.size();
  std::size_t position = 0;
  std::size_t failed = 0;
  while (position < count) {
    settings.playlist_index = static_cast<int>(position);
    try {
      if (!play_file(settings, settings.filenames[position], out, sink))
        ++failed;
      ++position;
    } catch (const prev_file& key) {
      position = after_file_key(position, count, key.count(), false);
    } catch (const next_file& key) {
      position = after_file_key(position, count, key.count(), true);
    }
  }
  return failed;
}

// Only distinct names are played. Each drawn name leaves the pool after its turn, whether it
// played, failed or was skipped by a file key; the key's count is ignored here.
std::size_t shuffled_pass(player_settings& settings, const player_outputs& out, write_buffers_interface& sink,
                          player_random& generator) {
  std::size_t failed = 0;
  // std::string orders its bytes as unsigned values, shorter prefix first; duplicates are played once.
  std::set<std::string> pool(settings.filenames.begin(), settings.filenames.end());
  while (!pool.empty()) {
    std::uniform_int_distribution<std::size_t> draw(0, pool.size() - 1);
    // Advancing a set iterator is linear in the drawn index.
    const auto chosen = std::next(pool.begin(), static_cast<std::ptrdiff_t>(draw(generator)));
    const std::string filename = *chosen;
    const auto first = std::find(settings.filenames.begin(), settings.filenames.end(), filename);
    // For a name listed more than once, the position shown is its first occurrence.
    settings.playlist_index = static_cast<int>(first - settings.filenames.begin());
    try {
      if (!play_file(settings, filename, out, sink))
        ++failed;
    } catch (const prev_file&) {
    } catch (const next_file&) {
    }
    pool.erase(filename);
  }
  return failed;
}

}  // namespace

// Values are only converted to ustring; unlike the terminal fields in handle_module, their control
// characters are not replaced.
metadata_map_type metadata_map(const korvane::module& module) {
  metadata_map_type metadata;
  for (const std::string& key : module.get_metadata_keys())
    metadata[utf8(key)] = utf8(module.get_metadata(key));
  return metadata;
}

std::size_t run_file_loop(player_settings& settings, const player_outputs& out, write_buffers_interface& sink,
                          player_random& generator) {
  // The list is shuffled once, before any pass, so with restart every pass repeats that order.
  // Shuffle mode draws afresh on each pass.
  if (settings.randomize)
    std::shuffle(settings.filenames.begin(), settings.filenames.end(), generator);
  std::size_t failed = 0;
  // Passes repeat while settings.restart is set, and failures add up across all passes.
  do {
    if (settings.shuffle)
      failed += shuffled_pass(settings, out, sink, generator);
    else
      failed += ordered_pass(settings, out, sink);
  } while (settings.restart);
  return failed;
}

bool play_file(player_settings& settings, const std::string& filename, const player_outputs& out,
               write_buffers_interface& sink) {
  // Wraps the fixed sink in a factory for the general overload.
  return play_file(settings, filename, out, [&sink]() -> write_buffers_interface& { return sink; });
}

bool play_file(player_settings& settings, const std::string& filename, const player_outputs& out,
               const std::function<write_buffers_interface&()>& make_sink) {
  // Loading and handling are separate steps, so a failure in either is reported with the library
  // messages collected for it.
  out.log.flush_text();
  std::ostringstream collected;
  std::unique_ptr<input_file> input;
  std::unique_ptr<korvane::module> module;
  const bool loaded = run_reporting_failures(out, false, filename, collected, [&] {
    input = std::make_unique<input_file>(filename);
    module = std::make_unique<korvane::module>(input->stream(), collected, initial_ctls(settings));
    module->select_subsong(settings.subsong);
  });
  // make_sink is only called after a successful load, so a file that fails to load never creates a
  // sink.
  if (!loaded)
    return false;
  // Warnings of a successful load show in the information instead.
  collected.str({});
  write_buffers_interface& sink = make_sink();
  if (!run_reporting_failures(out, false, filename, collected,
                              [&] { handle_module(settings, filename, input->size(), *module, out.log, sink); }))
    return false;
  // Released in reverse order of creation: the module before the stream it was read from.
  module.reset();
  input.reset();
  out.log << lf;
  out.log.flush_text();
  return true;
}

void handle_module(player_settings& settings, const std::string& filename, std::uint64_t file_size,
                   korvane::module& module, textout& log, write_buffers_interface& sink) {
  log.flush_text();
  // The probe and info modes only show information, so the repeat count and playback settings are
  // applied only when playing.
  const bool plays = settings.mode != player_mode::probe && settings.mode != player_mode::info;
  if (plays) {
    module.set_repeat_count(settings.repeat_count);
    apply_settings_to_module(settings, module);
  }
  const double duration = module.get_duration_seconds();
  // Every text of the module reaches the terminal through here, with its control characters
  // replaced; the library hands them on as stored. Only the message and the list of warnings have
  // lines of their own.
  auto meta = [&module](std::string_view key) {
    // Only these two keys keep their line feeds; in every other text they are replaced.
    const bool lines = key == "message" || key == "warnings";
    return zrk::replace_control_characters(module.get_metadata(std::string(key)),
                                           lines ? zrk::line_feeds::kept : zrk::line_feeds::replaced);
  };

  std::vector<info_field> fields;
  add_list_fields(fields, settings, filename);
  if (settings.show_details) {
    add_name_and_size(fields, filename, file_size);
    if (!meta("warnings").empty())
      fields.emplace_back("Warnings", meta("warnings"));
    if (!meta("container").empty())
      fields.emplace_back("Container", meta("container") + " (" + meta("container_long") + ")");
    fields.emplace_back("Type", meta("type") + " (" + meta("type_long") + ")");
    if (!meta("originaltype").empty())
      fields.emplace_back("Orig. Type", meta("originaltype") + " (" + meta("originaltype_long") + ")");
    // Shown only when the module has several subsongs and a specific one is chosen; -1 is
    // excluded.
    if (module.get_num_subsongs() > 1 && settings.subsong != -1)
      fields.emplace_back("Subsong", decimal(settings.subsong));
    fields.emplace_back("Tracker", meta("tracker"));
    if (!meta("date").empty())
      fields.emplace_back("Date", meta("date"));
    if (!meta("artist").empty())
      fields.emplace_back("Artist", meta("artist"));
  }
  fields.emplace_back("Title", meta("title"));
  fields.emplace_back("Duration", format_time(duration));
  if (settings.show_details) {
    fields.emplace_back("Subsongs", decimal(module.get_num_subsongs()));
    fields.emplace_back("Channels", decimal(module.get_num_channels()));
    fields.emplace_back("Orders", decimal(module.get_num_orders()));
    fields.emplace_back("Patterns", decimal(module.get_num_patterns()));
    fields.emplace_back("Instruments", decimal(module.get_num_instruments()));
    fields.emplace_back("Samples", decimal(module.get_num_samples()));
  }
  if (settings.show_message)
    fields.emplace_back("Message", meta("message"));
  write_fields(log, fields);
  log.flush_text();

  // Metadata reaches the sink in every mode, since the return for non-playing modes comes after
  // this.
  if (settings.filenames.size() == 1 || settings.mode == player_mode::render)
    sink.set_metadata(metadata_map(module));
  else
    sink.update_metadata(metadata_map(module));
  if (!plays)
    return;

  // Zero or a negative target starts from the beginning.
  if (settings.seek_target > 0.0)
    module.set_position_seconds(settings.seek_target);
  playback_loop(settings, module, duration, log, sink);
  // The line feed ends the progress line before later output.
  if (settings.show_progress)
    log << lf;
  log.flush_text();
}

void probe_one_file(player_settings& settings, const std::string& filename, std::uint64_t file_size,
                    std::istream& input, textout& log) {
  log.flush_text();
  std::vector<info_field> fields;
  add_list_fields(fields, settings, filename);
  if (settings.show_details)
    add_name_and_size(fields, filename, file_size);
  const char* answer = "Internal Error";
  // Reads the header from the given stream; any result other than the three named ones shows as
  // "Internal Error".
  switch (korvane::probe_file_header(korvane::probe_flags_default, input)) {
  case korvane::probe_result_match: answer = "Success"; break;
  case korvane::probe_result_no_match: answer = "Failure"; break;
  case korvane::probe_result_need_more_data: answer = "Insufficient Data"; break;
  default: break;
  }
  fields.emplace_back("Probe", answer);
  write_fields(log, fields);
  log.flush_text();
}

// Each file is handled and reported on its own. No library messages are collected while probing,
// so an empty stream is passed.
std::size_t run_probe_loop(player_settings& settings, const player_outputs& out) {
  std::size_t failed = 0;
  for (const std::string& filename : settings.filenames) {
    out.log.flush_text();
    const std::ostringstream nothing_collected;
    if (!run_reporting_failures(out, true, filename, nothing_collected, [&] {
          input_file input(filename);
          probe_one_file(settings, filename, input.size(), input.stream(), out.log);
          out.log << lf;
          out.log.flush_text();
        }))
      ++failed;
    // Advanced after every file, failed or not, counting on from whatever value it had on entry.
    ++settings.playlist_index;
  }
  return failed;
}

}  // namespace korvane123
