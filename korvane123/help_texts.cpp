// Help, version, credits and licence texts; see help_texts.hpp.
#include "korvane123/help_texts.hpp"

#include "korvane123/allegro_stream.hpp"

#include "zrk/string/encoding.hpp"
#include "zrk/version/build_info.hpp"

namespace korvane123 {

namespace {

// Boolean defaults in the long usage show as 1 or 0, the same texts that source_list compares the
// library's flag strings against.
const char* flag(bool value) { return value ? "1" : "0"; }

zrk::ustring notice_line() {
  return "Copyright (c) 2026, the libkorvane developers <" + Korvane::BuildInfo::ProjectUrl(0) + ">";
}

// Builds the source description from the library's flag strings, each counted as set only when it
// is exactly "1". For example, package "1", release "0", revision "1234", mixed revisions "1" and
// modified "0" give "package, rev1234+mixed". With no flag set and the revision empty or "0", the
// result is empty.
zrk::ustring source_list(const library_information& library) {
  std::vector<zrk::ustring> items;
  if (library.get_string("source_is_package") == "1")
    items.push_back("package");
  if (library.get_string("source_is_release") == "1")
    items.push_back("release");
  const zrk::ustring revision = library.get_string("source_revision");
  // An empty or "0" revision adds nothing, so neither of its suffixes can show without a revision
  // number.
  if (!revision.empty() && revision != "0") {
    zrk::ustring item = "rev" + revision;
    if (library.get_string("source_has_mixed_revisions") == "1")
      item += "+mixed";
    if (library.get_string("source_is_modified") == "1")
      item += "+modified";
    items.push_back(item);
  }
  zrk::ustring joined;
  // The separator goes only before the second and later items, so a single item stands alone and
  // no items give an empty text.
  for (const zrk::ustring& item : items)
    joined += (joined.empty() ? "" : ", ") + item;
  return joined;
}

// The options every usage form shows: help, verbosity, the version and licence answers and the
// five modes. It ends with a blank line so the long options follow as a separate block.
void write_short_options(textout& out) {
  out << " -h, --help                 Show help" << lf;
  out << "     --help-keyboard        Show keyboard hotkeys in ui mode" << lf;
  out << " -q, --quiet                Suppress non-error screen output" << lf;
  out << " -v, --verbose              Show more screen output" << lf;
  out << "     --version              Show version information and exit" << lf;
  out << "     --short-version        Show version number and nothing else" << lf;
  out << "     --long-version         Show long version information and exit" << lf;
  out << "     --credits              Show elaborate contributors list" << lf;
  out << "     --license              Show license" << lf;
  out << lf;
  out << "     --probe                Probe each file whether it is a supported file format" << lf;
  out << "     --info                 Display information about each file" << lf;
  out << "     --ui                   Interactively play each file" << lf;
  out << "     --batch                Play each file" << lf;
  out << "     --render               Render each file to individual PCM data files" << lf;
  out << lf;
}

// Each tunable option is followed by its default as read from the given record, so the text
// follows whatever values the record holds rather than fixed numbers.
void write_long_options(textout& out, const player_settings& d) {
  const char* const def = " [default: ";
  // The terminal size is read from the record as well, which is why the header's default argument
  // is a freshly built record.
  out << "     --terminal-width n     Assume terminal is n characters wide" << def << d.terminal_width << "]" << lf;
  out << "     --terminal-height n    Assume terminal is n characters high" << def << d.terminal_height << "]" << lf;
  out << lf;
  out << "     --[no-]progress        Show playback progress" << def << flag(d.show_progress) << "]" << lf;
  out << "     --[no-]meters          Show peak meters" << def << flag(d.show_meters) << "]" << lf;
  out << "     --[no-]channel-meters  Show channel peak meters (EXPERIMENTAL)" << def << flag(d.show_channel_meters)
      << "]" << lf;
  out << "     --[no-]pattern         Show pattern (EXPERIMENTAL)" << def << flag(d.show_pattern) << "]" << lf;
  out << lf;
  out << "     --[no-]details         Show song details" << def << flag(d.show_details) << "]" << lf;
  out << "     --[no-]message         Show song message" << def << flag(d.show_message) << "]" << lf;
  out << lf;
  out << "     --update n             Set output update interval to n ms" << def << d.update_interval_ms << "]" << lf;
  out << lf;
  out << "     --samplerate n         Set samplerate to n Hz" << def << d.samplerate << "]" << lf;
  out << "     --channels n           use n [1,2,4] output channels" << def << d.channels << "]" << lf;
  out << "     --[no-]float           Output 32bit floating point instead of 16bit integer" << def << flag(d.use_float)
      << "]" << lf;
  out << lf;
  // The gain is kept in millibel; multiplying by 0.01 shows it in decibel, so -300 reads as -3.
  out << "     --gain n               Set output gain to n dB" << def << d.gain_mb * 0.01 << "]" << lf;
  out << "     --stereo n             Set stereo separation to n %" << def << d.stereo_separation << "]" << lf;
  out << "     --filter n             Set interpolation filter taps to n [1,2,4,8]" << def << d.filter_taps << "]"
      << lf;
  out << "     --ramping n            Set volume ramping strength n [0..5]" << def << d.ramping << "]" << lf;
  // Tempo and pitch are kept as step counts; the default is shown converted to the factor the
  // option takes.
  out << "     --tempo f              Set tempo factor f" << def << steps_to_factor(d.tempo_steps) << "]" << lf;
  out << "     --pitch f              Set pitch factor f" << def << steps_to_factor(d.pitch_steps) << "]" << lf;
  out << "     --dither n             Dither type to use (if applicable for selected output format): "
         "[0=off,1=auto,2=0.5bit,3=1bit]"
      << def << d.dither << "]" << lf;
  out << lf;
  out << "     --playlist file        Load playlist from file" << lf;
  out << "     --[no-]randomize       Randomize playlist" << def << flag(d.randomize) << "]" << lf;
  out << "     --[no-]shuffle         Shuffle through playlist" << def << flag(d.shuffle) << "]" << lf;
  out << "     --[no-]restart         Restart playlist when finished" << def << flag(d.restart) << "]" << lf;
  out << lf;
  out << "     --subsong n            Select subsong n (-1 means play all subsongs consecutively)" << def << d.subsong
      << "]" << lf;
  out << "     --repeat n             Repeat song n times (-1 means forever)" << def << d.repeat_count << "]" << lf;
  out << "     --seek n               Seek to n seconds on start" << def << d.seek_target << "]" << lf;
  out << "     --end-time n           Play until position is n seconds (0 means until the end)" << def << d.end_time
      << "]" << lf;
  out << lf;
  out << "     --ctl c=v              Set libkorvane ctl c to value v" << lf;
  out << lf;
  // Driver and device show the word default rather than a value from the record.
  out << "     --driver n             Set output driver" << def << "default"
      << "]," << lf;
  out << "     --device n             Set output device" << def << "default"
      << "]," << lf;
  out << "                            use --device help to show available devices" << lf;
  out << "     --buffer n             Set output buffer size to n ms" << def << d.buffer_ms << "]" << lf;
  out << "     --period n             Set output period size to n ms" << def << d.period_ms << "]" << lf;
  out << "     --stdout               Write raw audio data to stdout" << def << flag(d.use_stdout) << "]" << lf;
  // Output type and output file name pass through path_to_text before being written.
  out << "     --output-type t        Use output format t when writing to a individual PCM files (only applies to "
         "--render mode)"
      << def << path_to_text(d.output_type) << "]" << lf;
  out << " -o, --output f             Write PCM output to file f instead of streaming to audio device (only applies "
         "to --ui and --batch modes)"
      << def << path_to_text(d.output_filename) << "]" << lf;
  out << "     --force                Force overwriting of output file" << def << flag(d.force_overwrite) << "]" << lf;
  out << lf;
  out << "     --                     Interpret further arguments as filenames" << lf;
}

// A fixed list written line by line in the order given; it is text only and does not consult the
// key handling.
void write_keys(textout& out) {
  static const char* const keys[] = {
      " [q]      quit",
      " [ ]      pause / unpause",
      " [N]      skip 10 files backward",
      " [n]      prev file",
      " [m]      next file",
      " [M]      skip 10 files forward",
      " [h]      seek 10 seconds backward",
      " [j]      seek 1 seconds backward",
      " [k]      seek 1 seconds forward",
      " [l]      seek 10 seconds forward",
      " [u]|[i]  +/- tempo",
      " [o]|[p]  +/- pitch",
      " [3]|[4]  +/- gain",
      " [5]|[6]  +/- stereo separation",
      " [7]|[8]  +/- filter taps",
      " [9]|[0]  +/- volume ramping",
  };
  for (const char* key : keys)
    out << key << lf;
}

}  // namespace

void write_version_info(textout& out, bool verbose, const library_information& library) {
  out << "korvane123"
      << " v" << player_version << ", libkorvane " << library.get_string("library_version") << " ("
      << "Korvane " << library.get_string("core_version") << ")" << lf;
  out << notice_line() << lf;
  if (verbose) {
    out << "  libkorvane source..: " << library.get_string("source_url") << lf;
    out << "  libkorvane date....: " << library.get_string("source_date") << lf;
    out << "  libkorvane srcinfo.: " << source_list(library) << lf;
    out << "  libkorvane compiler: " << library.get_string("build_compiler") << lf;
    out << "  libkorvane features: " << library.get_string("library_features") << lf;
    // sound_library_text gives a plain string, so it is converted to the text type before writing.
    out << "  korvane123 audio...: " << zrk::string_to_ustring(sound_library_text()) << lf;
  }
  out << lf;
}

// The short form stops after the short options and flushes. The long form adds the long options
// with their defaults and the exit codes, then either the keyboard list (manual form) or the
// supported extensions, and finally the message if one was given. The manual form also adds a
// description and an Options heading.
void write_usage(textout& out, const library_information& library, bool with_banner, bool long_form, bool manual_form,
                 const zrk::ustring& message, const player_settings& defaults) {
  // The main flow asks for the manual page with with_banner false, so no banner precedes it there.
  if (with_banner)
    write_version_info(out, false, library);
  out << "Usage: korvane123 [options] [--] file1 [file2] ..." << lf;
  out << lf;
  if (manual_form) {
    out << "korvane123 plays module music files." << lf << lf;
    out << "Options:" << lf << lf;
  }
  write_short_options(out);
  if (!long_form) {
    out.flush_text();
    return;
  }
  write_long_options(out, defaults);
  out << lf;
  out << " Exit codes:" << lf;
  out << "    0  every file was probed, shown, played or rendered; also help, version and the quit key" << lf;
  out << "    1  a command-line error, an error that stopped the run, or any file that could not be" << lf;
  out << "       probed, shown, played or rendered (the other files are still handled)" << lf;
  out << lf;
  // In the manual page the key list stands where the formats would; passing true keeps
  // write_keyboard_help from adding its own banner and flushing mid-text.
  if (manual_form) {
    write_keyboard_help(out, true, library);
  } else {
    out << " Supported file formats: " << lf;
    zrk::ustring extensions;
    // Extensions are joined with commas on one line, however many the library reports.
    for (const zrk::ustring& extension : library.supported_extensions())
      extensions += (extensions.empty() ? "" : ", ") + extension;
    out << "    " << extensions << lf;
  }
  out << lf;
  if (!message.empty())
    out << message << lf;
  out.flush_text();
}

// Written alone (manual_form false), the list gets a banner and is flushed; inside the manual
// usage it is written bare and flushed by write_usage.
void write_keyboard_help(textout& out, bool manual_form, const library_information& library) {
  if (!manual_form)
    write_version_info(out, false, library);
  out << "Keyboard hotkeys (use 'korvane123 --ui'):" << lf;
  out << lf;
  write_keys(out);
  out << lf;
  if (!manual_form)
    out.flush_text();
}

// Contact and credits are whatever the library returns for those keys; an unknown key prints as an
// empty line.
void write_credits(textout& out, const library_information& library) {
  write_version_info(out, false, library);
  out << library.get_string("contact") << lf;
  out << lf;
  out << library.get_string("credits") << lf;
  out.flush_text();
}

void write_license(textout& out, const library_information& library) {
  write_version_info(out, false, library);
  // Stored as ASCII; anything else shows as a replacement character rather than as mojibake.
  const std::string licence = zrk::ustring_bytes(Korvane::BuildInfo::LicenseText());
  out << zrk::string_to_ustring(zrk::encode_utf8(zrk::decode_ascii(licence, zrk::replacement_code_point), '?')) << lf;
  out.flush_text();
}

void write_man_version(textout& out) {
  out << "korvane123"
      << " v" << player_version << lf;
  out << lf;
  out << notice_line() << lf;
}

// Player, library and core versions separated by " / " on one line, without a banner.
void write_short_version(textout& out, const library_information& library) {
  out << player_version << " / " << library.get_string("library_version") << " / " << library.get_string("core_version")
      << lf;
  out.flush_text();
}

}  // namespace korvane123
