// The player's help, version, credits and licence texts: the banner every run starts with, the
// usage in its short, long and manual-page forms, the keyboard list and the answers of the version
// options. The main flow writes them; what they need of the library comes in `library_information`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvane123/player_settings.hpp"
#include "korvane123/textout.hpp"

namespace korvane123 {

inline constexpr const char* player_version = "0.7.0-pre.19";

// The library's information texts by key ("library_version", "core_version", "source_url", ...; an
// unknown key gives an empty text) and its supported file extensions.
struct library_information {
  std::function<zrk::ustring(const std::string& key)> get_string;
  std::function<std::vector<zrk::ustring>()> supported_extensions;
};

void write_version_info(textout& out, bool verbose, const library_information& library);

// The long form shows the defaults of the given record (a freshly built one by default, so the
// terminal facts of the current environment show).
void write_usage(textout& out, const library_information& library, bool with_banner, bool long_form, bool manual_form,
                 const zrk::ustring& message, const player_settings& defaults = player_settings());

void write_keyboard_help(textout& out, bool manual_form, const library_information& library);
void write_credits(textout& out, const library_information& library);

// The answers of "--license", "--man-version" and "--short-version".
void write_license(textout& out, const library_information& library);
void write_man_version(textout& out);
void write_short_version(textout& out, const library_information& library);

}  // namespace korvane123
