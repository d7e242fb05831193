// Logging: the level of a message, the sink of a module's messages (`ILog`, installed by the library
// interface), the sink of messages that belong to no module (`ILogger`) and the global logger that
// writes those to the standard error stream. The module object, the load path and the library's
// assertion handler call these.
#pragma once

#include <cstdint>

#include "zrk/base/check_platform.hpp"
#include "zrk/string/ustring.hpp"

namespace Korvane {

enum LogLevel : int {
  LogError = 1,
  LogWarning = 2,
  LogNotification = 3,
  LogInformation = 4,
  LogDebug = 5,
};

// The highest level the global logger writes; nothing changes it.
inline constexpr LogLevel GlobalLogLevel = LogDebug;

// "error", "warning", "notify", "info", "debug"; "unknown" for any other value.
const char* LogLevelName(LogLevel level);

// Where a message was raised. A null text reads as empty.
struct SourceLocation {
  const char* file_name = nullptr;
  const char* function_name = nullptr;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

class ILog {
public:
  virtual ~ILog() = default;
  virtual void AddToLog(LogLevel level, const zrk::ustring& text) = 0;
};

class ILogger {
public:
  virtual ~ILogger() = default;
  virtual bool LevelEnabled(LogLevel level) const = 0;
  virtual bool FacilityEnabled(const char* facility) const = 0;
  virtual void Write(const SourceLocation& location, const char* facility, LogLevel level,
                     const zrk::ustring& text) const = 0;
};

// Writes one line per message to the standard error stream: "libkorvane: file(line): level:
// message [function]". Stateless; make a temporary for each message.
class GlobalLogger final : public ILogger {
public:
  GlobalLogger() = default;
  ~GlobalLogger() override = default;

  bool LevelEnabled(LogLevel level) const override;
  bool FacilityEnabled(const char* facility) const override;
  void Write(const SourceLocation& location, const char* facility, LogLevel level,
             const zrk::ustring& text) const override;
};

// The line the global logger writes for a message, without the end of line.
zrk::ustring FormatGlobalLogLine(const SourceLocation& location, LogLevel level, const zrk::ustring& text);

}  // namespace Korvane
