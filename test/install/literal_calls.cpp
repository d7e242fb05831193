// Compiled on its own against the public header (C++17, syntax only): the calls a user writes
// first, with string literals and C strings, must resolve whatever overloads the header offers.
#include <libkorvane/libkorvane.hpp>

#include <string>
#include <string_view>

bool extension_checks() {
  const char* c_string = "xm";
  const std::string text = "it";
  const std::string_view view = "s3m";
  return korvane::is_extension_supported("mod") && korvane::is_extension_supported(c_string) &&
         korvane::is_extension_supported(text) && korvane::is_extension_supported(view);
}

std::string texts_by_literal(korvane::module_ext& mod) {
  mod.ctl_set("play.at_end", "stop");
  mod.ctl_set_text("play.at_end", "fadeout");
  mod.ctl_set_boolean("seek.sync_samples", false);
  return korvane::get_string("library_version") + mod.get_metadata("title") + mod.ctl_get("play.at_end") +
         mod.ctl_get_text("play.at_end") + (mod.get_interface("interactive") ? "" : "-");
}
