// Messages on their way to the caller: level names, the forwarder's "level: text" lines, the
// loader log that holds a load's messages back, and the assertion hook.
#include <gtest/gtest.h>

#include <sstream>

#include "libkorvane/module_impl.hpp"
#include "soundlib/AssertionHook.hpp"

using namespace korvane;

namespace {

// Sink for the forwarder's output: each line it is handed is appended in order, so a test can
// compare the exact text that reached the caller.
class collecting_log final : public log_interface {
public:
  // log is const in the interface, which is why lines is mutable: the override still has to
  // append.
  void log(const std::string& message) const override { lines.push_back(message); }
  mutable std::vector<std::string> lines;
};

}  // namespace

TEST(LibraryLog, ForwarderWritesLevelNameColonAndText) {
  collecting_log caller;
  log_forwarder forwarder(caller);
  forwarder.AddToLog(Korvane::LogWarning, zrk::string_to_ustring("sample 3 is truncated"));
  // 9 is not a named level, yet the message is still forwarded, under the level name "unknown".
  forwarder.AddToLog(static_cast<Korvane::LogLevel>(9), zrk::string_to_ustring("odd"));
  forwarder.AddToLog(Korvane::LogDebug, zrk::string_to_ustring("d"));
  EXPECT_EQ(caller.lines, (std::vector<std::string>{"warning: sample 3 is truncated", "unknown: odd", "debug: d"}));

  std::ostringstream stream;
  // The stream log appends a newline to each message, so one call gives exactly one line.
  std_ostream_log(stream).log("error: x");
  EXPECT_EQ(stream.str(), "error: x\n");
}

TEST(LibraryLog, LoaderLogKeepsMessagesInArrivalOrder) {
  loader_log log;
  log.AddToLog(Korvane::LogInformation, zrk::string_to_ustring("first"));
  log.AddToLog(Korvane::LogError, zrk::string_to_ustring("second"));
  // Messages come back as (level, text) pairs in arrival order, with the level kept as given
  // rather than turned into a prefix.
  const auto messages = log.TakeMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], std::make_pair(Korvane::LogInformation, std::string("first")));
  EXPECT_EQ(messages[1], std::make_pair(Korvane::LogError, std::string("second")));
}

TEST(LibraryLog, AssertionHookReportsAndReturns) {
  testing::internal::CaptureStderr();
  // The hook returns instead of aborting, so the second report still runs. With a message it
  // prints "message (expression)"; with nullptr it prints the expression alone.
  Korvane::report_assertion_failure({"file.cpp", "f", 12, 0}, "count > 0", "no frames");
  Korvane::report_assertion_failure({"file.cpp", "f", 13, 0}, "rate != 0", nullptr);
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("ASSERTION FAILED: no frames (count > 0)"), std::string::npos) << output;
  EXPECT_NE(output.find("ASSERTION FAILED: rate != 0"), std::string::npos) << output;
}
