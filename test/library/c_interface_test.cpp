// The C interface: error codes and texts, the reporter's storing and logging as the error function
// asks, null handles and arguments, creation failures, and rendering that matches the C++ interface.
#include "libkorvane/libkorvane.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "libkorvane/libkorvane.hpp"
#include "mod_bytes.hpp"

namespace {

// Takes a string the C interface returned and releases it.
std::string taken(const char* text) {
  // A null pointer reads as <null>, so tests can tell it from an empty string; the copy is taken
  // before the release, after which the text can't be read.
  const std::string copy = text ? text : "<null>";
  korvane_free_string(text);
  return copy;
}

// The target of a log callback: append has the C log function's shape, and user points at the
// log_lines.
struct log_lines {
  std::vector<std::string> lines;
  static void append(const char* message, void* user) { static_cast<log_lines*>(user)->lines.emplace_back(message); }
};

std::vector<std::uint8_t> song() {
  // A MOD titled c song; ListsNamesAndMetadata reads that title back.
  return korvane_test::build_mod({0}, {{{0, 0, 428, 1, 0, 0}, {0, 1, 214, 1, 0, 0}, {16, 2, 428, 1, 0, 0}}}, "c song");
}

// Dither off for every open here and for the C++ module of the render test, so the frames they
// render can be compared.
const korvane_module_initial_ctl no_dither[] = {{"dither", "0"}, {nullptr, nullptr}};

// With no log_lines no log function is passed; the error and message out parameters are always
// null here.
korvane_module* open_song(log_lines* log = nullptr, korvane_error_func errfunc = nullptr, void* erruser = nullptr) {
  const std::vector<std::uint8_t> data = song();
  return korvane_module_create_from_memory2(data.data(), data.size(), log ? log_lines::append : nullptr, log, errfunc,
                                            erruser, nullptr, nullptr, no_dither);
}

TEST(CInterface, ErrorStringsAndCodes) {
  // Codes paired with their texts; codes between or beyond the named ones (358, 359, -1, 1000)
  // give unknown error, and 0 gives an empty text.
  const std::pair<int, const char*> cases[] = {
      {0, ""},
      {257, "unknown internal error"},
      {267, "unknown exception "},
      {277, "out of memory"},
      {286, "runtime error"},
      {297, "value domain error"},
      {300, "invalid argument"},
      {357, "libkorvane error"},
      {358, "unknown error"},
      {359, "unknown error"},
      {-1, "unknown error"},
      {1000, "unknown error"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(taken(korvane_error_string(code)), text) << code;
  // Of the codes checked, only 277 counts as out of memory.
  EXPECT_EQ(korvane_error_is_out_of_memory(277), 1);
  EXPECT_EQ(korvane_error_is_out_of_memory(357), 0);
  EXPECT_EQ(korvane_error_is_out_of_memory(0), 0);
}

TEST(CInterface, JunkIsRefusedWithCodeMessageAndLogLine) {
  // 300 bytes of one repeated value, which no loader accepts.
  const std::vector<std::uint8_t> junk(300, 0x07);
  log_lines log;
  int error = 0;
  const char* message = nullptr;
  // With no error function given, the failure fills both out parameters and logs one line.
  korvane_module* mod = korvane_module_create_from_memory2(junk.data(), junk.size(), log_lines::append, &log, nullptr,
                                                           nullptr, &error, &message, nullptr);
  EXPECT_EQ(mod, nullptr);
  EXPECT_EQ(error, KORVANE_ERROR_GENERAL);
  EXPECT_EQ(taken(message), "error loading file");
  ASSERT_EQ(log.lines.size(), 1u);
  // The log line names the failing function before the level and the text.
  EXPECT_EQ(log.lines[0], "korvane_module_create_from_memory2: ERROR: error loading file");

  // A null block with a size is refused before anything reads it.
  error = 0;
  // A silent log function and only the code requested.
  EXPECT_EQ(korvane_module_create_from_memory2(nullptr, 10, korvane_log_func_silent, nullptr, nullptr, nullptr, &error,
                                               nullptr, nullptr),
            nullptr);
  EXPECT_EQ(error, KORVANE_ERROR_ARGUMENT_NULL_POINTER);
}

TEST(CInterface, NullHandleLogsOnStandardErrorAndReturnsTheErrorValue) {
  // A null handle has no log function, so reports go to standard error.
  testing::internal::CaptureStderr();
  EXPECT_EQ(korvane_module_get_num_channels(nullptr), 0);
  // The last-error query gives -1 here, where the count queries give 0 and metadata gives null.
  EXPECT_EQ(korvane_module_error_get_last(nullptr), -1);
  EXPECT_EQ(korvane_module_get_selected_subsong(nullptr), -1);
  EXPECT_EQ(korvane_module_get_num_subsongs(nullptr), 0);
  EXPECT_EQ(korvane_module_get_metadata(nullptr, "title"), nullptr);
  korvane_module_destroy(nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  // Position 0: the first report is the first thing on standard error, prefixed korvane: and
  // naming the call.
  EXPECT_EQ(err.find("korvane: korvane_module_get_num_channels: ERROR: module * not valid\n"), 0u) << err;
  // Destroying a null handle is reported as well.
  EXPECT_NE(err.find("korvane: korvane_module_destroy: ERROR: module * not valid\n"), std::string::npos) << err;

  // Null keys of the library-information functions are answered without a report.
  testing::internal::CaptureStderr();
  // A null key gives an empty string, not null.
  EXPECT_EQ(taken(korvane_get_string(nullptr)), "");
  EXPECT_EQ(korvane_is_extension_supported(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The error function's answer decides: 3 logs and stores, 2 only stores, 1 only logs, 0 neither.
TEST(CInterface, ErrorFunctionDecidesBetweenStoringAndLogging) {
  struct case_row {
    korvane_error_func errfunc;
    bool logged;
    bool stored;
  };
  // A null error function behaves like the default: it logs and stores.
  const case_row cases[] = {
      {nullptr, true, true},
      {korvane_error_func_default, true, true},
      {korvane_error_func_store, false, true},
      {korvane_error_func_log, true, false},
      {korvane_error_func_ignore, false, false},
  };
  for (const case_row& row : cases) {
    log_lines log;
    korvane_module* mod = open_song(&log, row.errfunc);
    ASSERT_NE(mod, nullptr);
    // Lines from the open are dropped, so only the ctl error is counted.
    log.lines.clear();
    EXPECT_EQ(korvane_module_ctl_get_boolean(mod, "no.such.ctl"), 0);
    EXPECT_EQ(log.lines.size(), row.logged ? 1u : 0u);
    if (row.logged) {
      // This line begins with error: , unlike the line of the failed create in the junk test.
      EXPECT_EQ(log.lines[0], "error: korvane_module_ctl_get_boolean: ERROR: unknown ctl: no.such.ctl");
    }
    // When nothing is stored the code stays 0 and the message empty.
    EXPECT_EQ(korvane_module_error_get_last(mod), row.stored ? KORVANE_ERROR_GENERAL : 0);
    EXPECT_EQ(taken(korvane_module_error_get_last_message(mod)), row.stored ? "unknown ctl: no.such.ctl" : "");
    korvane_module_destroy(mod);
  }
}

TEST(CInterface, StoredErrorIsTheLatestUntilCleared) {
  // Store only: errors are kept on the module and not logged.
  korvane_module* mod = open_song(nullptr, korvane_error_func_store);
  ASSERT_NE(mod, nullptr);
  int32_t value = 0;
  // A null out pointer has its own code.
  EXPECT_EQ(korvane_module_get_render_param(mod, KORVANE_RENDER_STEREO_SEPARATION_PERCENT, nullptr), 0);
  EXPECT_EQ(korvane_module_error_get_last(mod), KORVANE_ERROR_ARGUMENT_NULL_POINTER);
  // 99 names no render parameter, so the general code is stored with a message.
  EXPECT_EQ(korvane_module_get_render_param(mod, 99, &value), 0);
  EXPECT_EQ(korvane_module_error_get_last(mod), KORVANE_ERROR_GENERAL);
  EXPECT_EQ(taken(korvane_module_error_get_last_message(mod)), "unknown render param");
  EXPECT_EQ(korvane_module_get_render_param(mod, KORVANE_RENDER_STEREO_SEPARATION_PERCENT, &value), 1);
  // 100 is the stereo separation the song opened with.
  EXPECT_EQ(value, 100);
  EXPECT_EQ(korvane_module_error_get_last(mod), KORVANE_ERROR_GENERAL) << "success keeps the earlier error";
  // A new error function starts from code 0, but the message of the earlier error stays.
  korvane_module_set_error_func(mod, korvane_error_func_store, nullptr);
  EXPECT_EQ(korvane_module_error_get_last(mod), 0);
  EXPECT_EQ(taken(korvane_module_error_get_last_message(mod)), "unknown render param");
  // Clearing resets the message as well as the code.
  korvane_module_error_clear(mod);
  EXPECT_EQ(korvane_module_error_get_last(mod), 0);
  EXPECT_EQ(taken(korvane_module_error_get_last_message(mod)), "");
  korvane_module_destroy(mod);
}

// Values that mean nothing are errors here as in C++: the call returns its error value and stores
// the library's message, and the module stays as it was.
TEST(CInterface, RefusedValuesReturnTheErrorValueAndStoreTheMessage) {
  korvane_module* mod = open_song(nullptr, korvane_error_func_store);
  ASSERT_NE(mod, nullptr);
  // Each call gives 0 (or null, counted as 0) after its error.
  const std::pair<std::function<int()>, const char*> failed[] = {
      {[&] { return korvane_module_set_render_param(mod, KORVANE_RENDER_STEREO_SEPARATION_PERCENT, -1); },
       "negative stereo separation"},
      {[&] { return korvane_module_ctl_set_floatingpoint(mod, "render.opl.volume_factor", -1.0); },
       "invalid opl volume factor"},
      {[&] { return korvane_module_ctl_set_integer(mod, "play.tempo_factor", 2); }, "wrong ctl value type"},
      {[&] { return korvane_module_ctl_set_text(mod, "dither", "0"); }, "wrong ctl value type"},
      {[&] { return korvane_module_ctl_set_floatingpoint(mod, "dither", 0.0); }, "wrong ctl value type"},
      {[&] { return korvane_module_ctl_set_boolean(mod, "play.at_end", 1); }, "wrong ctl value type"},
      {[&] { return static_cast<int>(korvane_module_ctl_get_text(mod, "dither") != nullptr); }, "wrong ctl value type"},
      {[&] {
         // A width of 2^40 is refused as invalid; the null this returns is counted as 0, as the
         // loop expects.
         return static_cast<int>(korvane_module_format_pattern_row_channel(mod, 0, 0, 0, std::size_t{1} << 40, 1) !=
                                 nullptr);
       },
       "invalid width"},
      {[&] {
         return static_cast<int>(korvane_module_highlight_pattern_row_channel(mod, 0, 0, 99, std::size_t{1} << 40, 0) !=
                                 nullptr);
       },
       "invalid width"},
  };
  // The error is cleared after each call, so each check sees only its own message.
  for (const auto& [call, message] : failed) {
    EXPECT_EQ(call(), 0) << message;
    EXPECT_EQ(korvane_module_error_get_last(mod), KORVANE_ERROR_GENERAL) << message;
    EXPECT_EQ(taken(korvane_module_error_get_last_message(mod)), message);
    korvane_module_error_clear(mod);
  }
  // After all the refusals the values are still those of the open: separation 100, dither 0, tempo
  // factor 1.
  int32_t separation = 0;
  EXPECT_EQ(korvane_module_get_render_param(mod, KORVANE_RENDER_STEREO_SEPARATION_PERCENT, &separation), 1);
  EXPECT_EQ(separation, 100);
  EXPECT_EQ(taken(korvane_module_ctl_get(mod, "dither")), "0");
  EXPECT_EQ(taken(korvane_module_ctl_get(mod, "play.tempo_factor")), "1");
  korvane_module_destroy(mod);
}

TEST(CInterface, ErrnoFunctionWritesTheCodeOnly) {
  int code = 0;
  log_lines log;
  // The errno function writes the code through the userdata pointer made from code.
  korvane_module* mod = open_song(&log, korvane_error_func_errno, korvane_error_func_errno_userdata(&code));
  ASSERT_NE(mod, nullptr);
  log.lines.clear();
  // A null text for a ctl is a null-pointer error.
  EXPECT_EQ(korvane_module_ctl_set_text(mod, "play.at_end", nullptr), 0);
  EXPECT_EQ(code, KORVANE_ERROR_ARGUMENT_NULL_POINTER);
  // Neither logged nor stored: the only trace is the value written to code.
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(korvane_module_error_get_last(mod), 0);
  korvane_module_destroy(mod);
  // Called directly with code 300 and no userdata pointer, it still answers the default result.
  EXPECT_EQ(korvane_error_func_errno(300, nullptr), KORVANE_ERROR_FUNC_RESULT_DEFAULT);
}

TEST(CInterface, ProbeErrorsGoToTheCallersOutParameters) {
  int error = 0;
  const char* message = nullptr;
  // Null data with a size of 16 is refused as a null pointer, with code and text going to the
  // caller's out parameters.
  EXPECT_EQ(korvane_probe_file_header(KORVANE_PROBE_FLAGS_DEFAULT, nullptr, 16, 16, korvane_log_func_silent, nullptr,
                                      nullptr, nullptr, &error, &message),
            KORVANE_PROBE_RESULT_ERROR);
  EXPECT_EQ(error, KORVANE_ERROR_ARGUMENT_NULL_POINTER);
  EXPECT_EQ(taken(message), "argument null pointer");
  const std::vector<std::uint8_t> data = song();
  // A valid song probes successfully even with a null log function and null out parameters.
  EXPECT_EQ(korvane_probe_file_header(KORVANE_PROBE_FLAGS_DEFAULT, data.data(), data.size(), data.size(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr),
            KORVANE_PROBE_RESULT_SUCCESS);
}

// The engine's own refusals of a probe's arguments carry no text; the caller still gets words.
TEST(CInterface, ProbeArgumentErrorsCarryText) {
  const std::vector<std::uint8_t> data = song();
  const struct {
    const void* data;
    std::size_t size;
    std::uint64_t filesize;
    int code;
    const char* text;
  } cases[] = {
      {nullptr, 0, 0, KORVANE_ERROR_INVALID_ARGUMENT, "no data to probe (null pointer)"},
      {data.data(), 64, 10, KORVANE_ERROR_OUT_OF_RANGE,
       "the head given (64 bytes) is longer than the file size given (10 bytes)"},
  };
  // Null data with size 0 is an invalid argument rather than a null-pointer error; a head of 64
  // bytes against a file size of 10 is out of range.
  for (const auto& c : cases) {
    log_lines log;
    int error = 0;
    const char* message = nullptr;
    EXPECT_EQ(korvane_probe_file_header(KORVANE_PROBE_FLAGS_DEFAULT, c.data, c.size, c.filesize, log_lines::append,
                                        &log, nullptr, nullptr, &error, &message),
              KORVANE_PROBE_RESULT_ERROR);
    EXPECT_EQ(error, c.code);
    EXPECT_EQ(taken(message), c.text);
    // Exactly one log line, marked INTERNAL ERROR and carrying the same text as the message.
    EXPECT_EQ(log.lines, std::vector<std::string>{std::string("korvane_probe_file_header: INTERNAL ERROR: ") + c.text});
  }
}

TEST(CInterface, InitialCtlsLaterNullValueRemovesTheKey) {
  const std::vector<std::uint8_t> data = song();
  // The second entry's null value removes the dither the first set; the null key ends the list
  // whatever its value.
  const korvane_module_initial_ctl ctls[] = {{"dither", "0"}, {"dither", nullptr}, {nullptr, "ignored"}};
  korvane_module* mod = korvane_module_create_from_memory(data.data(), data.size(), nullptr, nullptr, ctls);
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(korvane_module_ctl_get_integer(mod, "dither"), 1) << "the default, as if no ctl was given";
  korvane_module_destroy(mod);
}

TEST(CInterface, ListsNamesAndMetadata) {
  korvane_module* mod = open_song();
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(taken(korvane_module_get_metadata(mod, "title")), "c song");
  // Keys come as one text joined by semicolons, with none after the last key.
  const std::string keys = taken(korvane_module_get_metadata_keys(mod));
  EXPECT_NE(keys.find("type;"), std::string::npos) << keys;
  EXPECT_NE(keys.back(), ';');
  EXPECT_EQ(taken(korvane_module_get_sample_name(mod, 0)), "square");
  // Indexes outside 0 to count−1 give an empty name, not null.
  EXPECT_EQ(taken(korvane_module_get_sample_name(mod, -1)), "");
  EXPECT_EQ(taken(korvane_module_get_sample_name(mod, korvane_module_get_num_samples(mod))), "");
  // The ctl list is joined by semicolons too and starts with load.skip_samples.
  EXPECT_EQ(taken(korvane_module_get_ctls(mod)).rfind("load.skip_samples;", 0), 0u);
  // play.at_end takes text values, and setting one returns 1.
  EXPECT_EQ(korvane_module_ctl_set(mod, "play.at_end", "stop"), 1);
  EXPECT_EQ(taken(korvane_module_ctl_get(mod, "play.at_end")), "stop");
  korvane_module_destroy(mod);
}

// Through the C interface and through the C++ class the same module renders the same frames, also
// when it is opened through stream callbacks.
TEST(CInterface, RendersWhatTheCppInterfaceRenders) {
  const std::vector<std::uint8_t> data = song();
  // Reference frames from the C++ class, which logs to std::clog, with dither off as in no_dither.
  korvane::module cpp(data, std::clog, {{"dither", "0"}});
  std::vector<std::int16_t> expected(2048 * 2);
  ASSERT_GT(cpp.read_interleaved_stereo(44100, 2048, expected.data()), 0u);

  // Only a read callback: seek and tell go to create2 as null.
  struct memory_stream {
    const std::vector<std::uint8_t>* data;
    std::size_t position;
    static size_t read(void* stream, void* dst, size_t bytes) {
      auto* self = static_cast<memory_stream*>(stream);
      // Clamped to the bytes left, so reads at the end give 0.
      const std::size_t count = std::min(bytes, self->data->size() - self->position);
      std::copy_n(self->data->data() + self->position, count, static_cast<std::uint8_t*>(dst));
      self->position += count;
      return count;
    }
  } stream{&data, 0};
  korvane_module* from_memory = open_song();
  korvane_module* from_stream = korvane_module_create2({memory_stream::read, nullptr, nullptr}, &stream, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr, no_dither);
  // Each handle is destroyed inside the loop, after its frames are compared.
  for (korvane_module* mod : {from_memory, from_stream}) {
    ASSERT_NE(mod, nullptr);
    std::vector<std::int16_t> frames(2048 * 2);
    // Both handles must give all 2048 frames, equal to the C++ ones.
    EXPECT_EQ(korvane_module_read_interleaved_stereo(mod, 44100, 2048, frames.data()), 2048u);
    EXPECT_EQ(frames, expected);
    korvane_module_destroy(mod);
  }
}

}  // namespace
