// Logging: level names and the global logger's line.
#include "zrk/log/log.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace {

using namespace Korvane;

// Captures what the global logger writes to the standard error-log stream.
class ClogCapture {
public:
  // Members are built in declaration order, so m_buffer exists before its buffer is handed to
  // std::clog, and m_old keeps the stream's previous buffer for the destructor.
  ClogCapture() : m_old(std::clog.rdbuf(m_buffer.rdbuf())) {}
  // Puts the saved buffer back before m_buffer is destroyed, so std::clog never points at a freed
  // buffer and later output reaches the real stream again.
  ~ClogCapture() { std::clog.rdbuf(m_old); }
  std::string Text() const { return m_buffer.str(); }

private:
  std::ostringstream m_buffer;
  std::streambuf* m_old;
};

const SourceLocation kModuleLocation{
    "soundlib/Sndfile", "void Korvane::CSoundFile::AddToLog(Korvane::LogLevel, const zrk::ustring&) const", 171, 4};

TEST(GlobalLogger, WritesOneLineWithLocationLevelAndFunction) {
  ClogCapture capture;
  // The expected text shows Write's layout: prefix, file(line), level name, message, then the
  // function in brackets and a closing newline; the column value 4 is not printed.
  GlobalLogger().Write(kModuleLocation, "soundlib", LogWarning, zrk::ustring("Plugin not found: echo.dll"));
  EXPECT_EQ(capture.Text(),
            "libkorvane: soundlib/Sndfile(171): warning: Plugin not found: echo.dll "
            "[void Korvane::CSoundFile::AddToLog(Korvane::LogLevel, const zrk::ustring&) const]\n");
}

TEST(GlobalLogger, TrimsLineBreaksAtTheEndOnly) {
  struct Case {
    const char* message;
    const char* printed;
  };
  // Only trailing carriage returns and line feeds are removed, so a message made only of breaks
  // prints empty, while leading breaks stay.
  const Case cases[] = {
      {"truncated\r\n", "truncated"},
      {"\r\ntruncated", "\r\ntruncated"},
      {"\r\n\n\r", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // FormatGlobalLogLine returns the line without the newline that Write adds; streaming the
    // message tells which case failed.
    EXPECT_EQ(FormatGlobalLogLine({"f", "g", 1, 0}, LogError, zrk::ustring(c.message)),
              zrk::ustring("libkorvane: f(1): error: ") + c.printed + " [g]")
        << c.message;
  }
}

TEST(GlobalLogger, LevelNamesAndNullLocation) {
  EXPECT_STREQ(LogLevelName(LogError), "error");
  EXPECT_STREQ(LogLevelName(LogWarning), "warning");
  EXPECT_STREQ(LogLevelName(LogNotification), "notify");
  EXPECT_STREQ(LogLevelName(LogInformation), "info");
  EXPECT_STREQ(LogLevelName(LogDebug), "debug");
  // Values both above and below the named range map to "unknown".
  EXPECT_STREQ(LogLevelName(static_cast<LogLevel>(7)), "unknown");
  EXPECT_STREQ(LogLevelName(static_cast<LogLevel>(0)), "unknown");
  EXPECT_EQ(FormatGlobalLogLine({}, static_cast<LogLevel>(7), zrk::ustring("x")),
            zrk::ustring("libkorvane: (0): unknown: x []"));
}

TEST(GlobalLogger, EnablesEveryLevelAndFacility) {
  const GlobalLogger logger;
  for (int level = 1; level <= 5; ++level) {
    EXPECT_TRUE(logger.LevelEnabled(static_cast<LogLevel>(level)));
  }
  // Level 6 is disabled, so the Write below must leave the captured stream empty.
  EXPECT_FALSE(logger.LevelEnabled(static_cast<LogLevel>(6)));
  EXPECT_TRUE(logger.FacilityEnabled("soundlib"));
  ClogCapture capture;
  logger.Write({}, "soundlib", static_cast<LogLevel>(6), zrk::ustring("hidden"));
  EXPECT_EQ(capture.Text(), "");
}

}  // namespace
