// Logging levels and the global logger; see log.hpp.
#include "zrk/log/log.hpp"

#include <iostream>

#include "zrk/format/number_text.hpp"
#include "zrk/string/string_utils.hpp"

namespace Korvane {

const char* LogLevelName(LogLevel level) {
  switch (level) {
  case LogError: return "error";
  case LogWarning: return "warning";
  case LogNotification: return "notify";
  case LogInformation: return "info";
  case LogDebug: return "debug";
  }
  return "unknown";
}

bool GlobalLogger::LevelEnabled(LogLevel level) const { return level <= GlobalLogLevel; }

bool GlobalLogger::FacilityEnabled(const char* /*facility*/) const { return true; }

zrk::ustring FormatGlobalLogLine(const SourceLocation& location, LogLevel level, const zrk::ustring& text) {
  // Messages often carry the line break of the text they were cut from; the line adds its own.
  const zrk::ustring message = zrk::trim_right(text, "\r\n");
  zrk::ustring line = zrk::ustring("libkorvane: ");
  line += zrk::ustring_from_literal(location.file_name);
  line += "(";
  line += zrk::string_to_ustring(zrk::to_decimal_text(location.line));
  line += "): ";
  line += LogLevelName(level);
  line += ": ";
  line += message;
  line += " [";
  line += zrk::ustring_from_literal(location.function_name);
  line += "]";
  return line;
}

void GlobalLogger::Write(const SourceLocation& location, const char* /*facility*/, LogLevel level,
                         const zrk::ustring& text) const {
  if (!LevelEnabled(level)) {
    return;
  }
  // The terminal takes UTF-8, so the text goes out unconverted.
  std::clog << FormatGlobalLogLine(location, level, text) << std::endl;
}

}  // namespace Korvane
