// The C interface: module handles, the error reporter and the ready-made callbacks, and the
// functions family by family, each forwarding to the module_impl behind the handle. No exception
// leaves a function: each is reported and turned into the function's fixed error value.
#include "libkorvane/libkorvane.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "libkorvane/c_interface.hpp"
#include "libkorvane/exception_boundary.hpp"

namespace korvane {
namespace interface {

namespace {

// The error code of the exception being handled, in the order the C interface tests the classes;
// its text goes to `text` (the catch-all class has none).
int classify_current_exception(std::string& text) {
  // Every class that derives from std::exception stores its message through this one helper. Only
  // the catch-all branch leaves the text empty.
  auto what = [&text](const std::exception& e) { text = exception_text(e); };
  try {
    throw;
  } catch (const std::bad_alloc& e) {
    what(e);
    return KORVANE_ERROR_OUT_OF_MEMORY;
  } catch (const invalid_module_pointer& e) {
    what(e);
    return KORVANE_ERROR_INVALID_MODULE_POINTER;
  } catch (const argument_null_pointer& e) {
    what(e);
    return KORVANE_ERROR_ARGUMENT_NULL_POINTER;
  } catch (const korvane::exception& e) {
    what(e);
    return KORVANE_ERROR_GENERAL;
  } catch (const std::invalid_argument& e) {
    what(e);
    return KORVANE_ERROR_INVALID_ARGUMENT;
  } catch (const std::out_of_range& e) {
    what(e);
    return KORVANE_ERROR_OUT_OF_RANGE;
  } catch (const std::length_error& e) {
    what(e);
    return KORVANE_ERROR_LENGTH;
  } catch (const std::domain_error& e) {
    what(e);
    return KORVANE_ERROR_DOMAIN;
  } catch (const std::logic_error& e) {
    what(e);
    return KORVANE_ERROR_LOGIC;
  } catch (const std::underflow_error& e) {
    what(e);
    return KORVANE_ERROR_UNDERFLOW;
  } catch (const std::overflow_error& e) {
    what(e);
    return KORVANE_ERROR_OVERFLOW;
  } catch (const std::range_error& e) {
    what(e);
    return KORVANE_ERROR_RANGE;
  } catch (const std::runtime_error& e) {
    what(e);
    return KORVANE_ERROR_RUNTIME;
  } catch (const std::exception& e) {
    what(e);
    return KORVANE_ERROR_EXCEPTION;
  } catch (...) {
    // The text is cleared, not left as it was, so a reused string never carries a message from an
    // earlier error.
    text.clear();
    return KORVANE_ERROR_UNKNOWN_INTERNAL;
  }
}

// "ERROR: ...", "OUT OF MEMORY: ...", "INTERNAL ERROR: ..." or "UNKNOWN INTERNAL ERROR".
std::string log_text_of_current_exception() {
  // The handlers test korvane::exception before bad_alloc, so the library's own errors get the
  // "ERROR: " prefix. This function has the same rule as the classifier: it must run inside a
  // catch handler because of the bare rethrow.
  auto text = [](const char* prefix, const std::exception& e) { return std::string(prefix) + exception_text(e); };
  try {
    throw;
  } catch (const korvane::exception& e) {
    return text("ERROR: ", e);
  } catch (const std::bad_alloc& e) {
    return text("OUT OF MEMORY: ", e);
  } catch (const std::exception& e) {
    return text("INTERNAL ERROR: ", e);
  } catch (...) {
    return "UNKNOWN INTERNAL ERROR";
  }
}

// Frees the handle's stored message and nulls the pointer, so a later free or replacement never
// sees a dangling pointer.
void free_handle_message(korvane_module* mod) {
  std::free(const_cast<char*>(mod->error_message));
  mod->error_message = nullptr;
}

}  // namespace

// Copies into a buffer from calloc, so the terminator is already zero and only the characters need
// copying. Returns null when allocation fails. The caller owns the copy and frees it with
// std::free (korvane_free_string). The input must not be null, because strlen is called on it.
char* strdup_for_caller(const char* text) noexcept {
  const std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::calloc(length + 1, 1));
  if (copy)
    std::memcpy(copy, text, length);
  return copy;
}

// Must be called from a catch handler, since the classification and the log text both rethrow the
// active exception. The error callback's result bits decide the rest: STORE saves code and text on
// the handle, LOG writes a line. The out-parameters error and error_message are filled whenever
// they are given, whatever the callback returns. noexcept means nothing may escape, so the whole
// body sits under a catch-all.
void report_exception(const char* function, korvane_log_func logfunc, void* loguser, korvane_error_func errfunc,
                      void* erruser, korvane::module_impl* impl, korvane_module* mod, int* error,
                      const char** error_message) noexcept {
  try {
    // LOG is the starting value, so when there is no callback, handle or out-parameter, the
    // exception is still logged and nothing else happens.
    int result = KORVANE_ERROR_FUNC_RESULT_LOG;
    // The exception is only classified when someone can receive the code. With no error callback,
    // the DEFAULT result bits decide what happens.
    if (errfunc || mod || error || error_message) {
      std::string text;
      const int code = classify_current_exception(text);
      result = errfunc ? errfunc(code, erruser) : KORVANE_ERROR_FUNC_RESULT_DEFAULT;
      // The old message is freed before the new copy is installed, so that storing an error again
      // does not leak the previous one. If the copy fails, error_message is left null and the
      // handle's code still changes.
      if (mod && (result & KORVANE_ERROR_FUNC_RESULT_STORE)) {
        mod->error = code;
        free_handle_message(mod);
        mod->error_message = strdup_for_caller(text.c_str());
      }
      if (error)
        *error = code;
      // The copy written here belongs to the caller, who must free it. It is separate from the
      // copy stored on the handle.
      if (error_message)
        *error_message = strdup_for_caller(text.c_str());
    }
    if (!(result & KORVANE_ERROR_FUNC_RESULT_LOG))
      return;
    // Each line is prefixed with the public function's name. For example, "korvane_module_ctl_get:
    // ERROR: ..." for a korvane::exception.
    const std::string line = std::string(function) + ": " + log_text_of_current_exception();
    // Logging target, in order of preference: the module's engine log when there is an impl, then
    // the caller's log callback, then the default stderr logger.
    if (impl)
      impl->push_to_engine_log(line);
    else if (logfunc)
      logfunc(line.c_str(), loguser);
    else
      korvane_log_func_default(line.c_str(), nullptr);
  } catch (...) {
    // Last resort when the reporting itself throws, for example when building a string runs out of
    // memory. It prints the raw pointers and the name to stderr without using any of the
    // callbacks.
    std::fprintf(stderr,
                 "korvane: %s:%i: UNKNOWN INTERNAL ERROR in error handling: function='%s', logfunc=%p, loguser=%p, "
                 "errfunc=%p, erruser=%p, impl=%p\n",
                 __FILE__, __LINE__, function, reinterpret_cast<void*>(logfunc), loguser,
                 reinterpret_cast<void*>(errfunc), erruser, static_cast<void*>(impl));
    std::fflush(stderr);
  }
}

// Takes the callbacks and the impl from the handle when there is one. With a null handle, the
// exception is only logged by the default logger and copied to the out-parameters.
void report_exception_for_module(const char* function, korvane_module* mod, int* error,
                                 const char** error_message) noexcept {
  if (mod)
    report_exception(function, mod->logfunc, mod->loguser, mod->errfunc, mod->erruser, mod->impl, mod, error,
                     error_message);
  else
    report_exception(function, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, error, error_message);
}

// Used by creation from memory before any handle exists, so errors are reported through the
// caller's callbacks. On success, data is set to the block to load. It returns false only for a
// null pointer with a nonzero size, which is reported as argument_null_pointer.
bool memory_block_for_creation(const char* function, const void* filedata, std::size_t filesize,
                               korvane_log_func logfunc, void* loguser, korvane_error_func errfunc, void* erruser,
                               int* error, const char** error_message, const void*& data) noexcept {
  // An empty block loads as nothing and is refused by the load; it only needs an address.
  static const char empty = 0;
  // A null pointer with size 0 is replaced by the address of a static byte, so the loader always
  // receives a real address.
  data = filedata ? filedata : &empty;
  if (filedata || filesize == 0)
    return true;
  // Throwing and catching right away gives report_exception the active exception it needs in order
  // to classify and log.
  try {
    throw argument_null_pointer();
  } catch (...) {
    report_exception(function, logfunc, loguser, errfunc, erruser, nullptr, nullptr, error, error_message);
  }
  return false;
}

// Reads a C array that ends at the first entry whose ctl is null. A later entry overrides an
// earlier one with the same key, and a null value removes the key. For example,
// {"a","1"},{"a","2"} gives a=2, while {"a","1"},{"a",null} leaves a absent. A null array gives an
// empty map.
std::map<std::string, std::string> initial_ctls_from(const korvane_module_initial_ctl* ctls) {
  std::map<std::string, std::string> map;
  if (!ctls)
    return map;
  for (const korvane_module_initial_ctl* entry = ctls; entry->ctl; ++entry) {
    if (entry->value)
      map[entry->ctl] = entry->value;
    else
      map.erase(entry->ctl);
  }
  return map;
}

}  // namespace interface
}  // namespace korvane

using namespace korvane::interface;

namespace {

// Runs a function body under the C interface's rules: an exception is reported for the handle
// (which may be null) and the function's error value is returned instead.
template <typename Result, typename Body>
Result guarded(const char* function, korvane_module* mod, Result error_value, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    // Only the function name and the handle are passed; the remaining parameters take the values
    // from report_exception_for_module's declaration.
    report_exception_for_module(function, mod);
    return error_value;
  }
}

// The void form of guarded, used by the handle functions that return nothing. A failure is only
// reported, never signalled through a return value.
template <typename Body>
void guarded_void(const char* function, korvane_module* mod, Body body) noexcept {
  try {
    body();
  } catch (...) {
    report_exception_for_module(function, mod);
  }
}

// Functions without a handle report with the callbacks and out-parameters their caller gave.
struct caller_reporting {
  // The caller's own log and error callbacks, with their user pointers, plus the out-parameters
  // that receive the code and a copy of the message. They are forwarded unchanged.
  korvane_log_func logfunc;
  void* loguser;
  korvane_error_func errfunc;
  void* erruser;
  int* error;
  const char** error_message;

  // Like report_exception, this must be called inside a catch handler. It passes no impl and no
  // handle, so a log line goes to logfunc or to the default logger.
  void report(const char* function) const noexcept {
    report_exception(function, logfunc, loguser, errfunc, erruser, nullptr, nullptr, error, error_message);
  }
};

// The handle is checked before it is dereferenced, so a rejected handle becomes an exception that
// guarded reports instead of a crash.
korvane::module_impl& impl_of(korvane_module* mod) {
  check_module_handle(mod);
  return *mod->impl;
}

// Returns a copy the caller owns, or null when allocation fails.
const char* copy_for_caller(const std::string& text) { return strdup_for_caller(text.c_str()); }

// Puts a ';' before every item except the first. The test compares addresses with the front
// element, so an empty first item still gets no leading separator. For example, {"a","b"} gives
// "a;b", {"", "x"} gives ";x", and an empty list gives "".
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty() || &item != &items.front())
      text += ';';
    text += item;
  }
  return text;
}

// Entry `index` of a name list, or "" when there is none.
const char* name_at(const std::vector<std::string>& names, std::int32_t index) {
  // This guard means every valid position can be reached through an int32_t index.
  if (names.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::runtime_error("too many names");
  // An index outside [0, size) is not an error. With 3 names, indexes -1 and 3 both return an
  // empty string the caller must still free.
  if (index < 0 || static_cast<std::size_t>(index) >= names.size())
    return copy_for_caller("");
  return copy_for_caller(names[static_cast<std::size_t>(index)]);
}

// Pairs the caller's read, seek and tell functions with the opaque stream pointer they will
// receive.
korvane::stream_callbacks callbacks_of(korvane_stream_callbacks callbacks, void* stream) {
  korvane::stream_callbacks result;
  result.stream = stream;
  result.read = callbacks.read;
  result.seek = callbacks.seek;
  result.tell = callbacks.tell;
  return result;
}

// A block of memory given by the caller: a null pointer is only allowed for an empty block.
void check_block(const void* data, std::size_t size) {
  // A null pointer is accepted only with size 0. Any other null pointer throws
  // argument_null_pointer.
  if (!data && size != 0)
    throw argument_null_pointer();
}

}  // namespace

extern "C" {

// --- ready-made callbacks and utilities ------------------------------------------------------------

void korvane_log_func_default(const char* message, void*) {
  // Prints an empty line body for a null message, and flushes at once so lines are not lost when
  // the process ends.
  std::fprintf(stderr, "korvane: %s\n", message ? message : "");
  std::fflush(stderr);
}

// Drops every message. It is meant to be passed as a log callback to turn logging off.
void korvane_log_func_silent(const char*, void*) {}

// Each ready-made error callback ignores the code and returns a fixed set of result bits, which
// report_exception uses to decide whether to store and whether to log.
int korvane_error_func_default(int, void*) { return KORVANE_ERROR_FUNC_RESULT_DEFAULT; }
int korvane_error_func_log(int, void*) { return KORVANE_ERROR_FUNC_RESULT_LOG; }
int korvane_error_func_store(int, void*) { return KORVANE_ERROR_FUNC_RESULT_STORE; }
int korvane_error_func_ignore(int, void*) { return KORVANE_ERROR_FUNC_RESULT_NONE; }

// Writes the code into the int that user points to and asks for neither storing nor logging, so
// the code is returned like errno. A null user falls back to the default result bits.
int korvane_error_func_errno(int error, void* user) {
  if (!user)
    return KORVANE_ERROR_FUNC_RESULT_DEFAULT;
  *static_cast<int*>(user) = error;
  return KORVANE_ERROR_FUNC_RESULT_NONE;
}

// Turns an int pointer into the user pointer expected by korvane_error_func_errno.
void* korvane_error_func_errno_userdata(int* error) { return error; }

int korvane_error_is_out_of_memory(int error) { return error == KORVANE_ERROR_OUT_OF_MEMORY ? 1 : 0; }

// The text is a fresh copy that the caller must release with korvane_free_string. Codes with no
// case get "unknown error", and KORVANE_ERROR_OK gets an empty string.
const char* korvane_error_string(int error) {
  const char* text = "unknown error";
  switch (error) {
  case KORVANE_ERROR_OK: text = ""; break;
  case KORVANE_ERROR_UNKNOWN_INTERNAL: text = "unknown internal error"; break;
  case KORVANE_ERROR_EXCEPTION: text = "unknown exception "; break;
  case KORVANE_ERROR_OUT_OF_MEMORY: text = "out of memory"; break;
  case KORVANE_ERROR_RUNTIME: text = "runtime error"; break;
  case KORVANE_ERROR_RANGE: text = "range error"; break;
  case KORVANE_ERROR_OVERFLOW: text = "arithmetic overflow"; break;
  case KORVANE_ERROR_UNDERFLOW: text = "arithmetic underflow"; break;
  case KORVANE_ERROR_LOGIC: text = "logic error"; break;
  case KORVANE_ERROR_DOMAIN: text = "value domain error"; break;
  case KORVANE_ERROR_LENGTH: text = "maximum supported size exceeded"; break;
  case KORVANE_ERROR_OUT_OF_RANGE: text = "argument out of range"; break;
  case KORVANE_ERROR_INVALID_ARGUMENT: text = "invalid argument"; break;
  case KORVANE_ERROR_GENERAL: text = "libkorvane error"; break;
  default: break;
  }
  return strdup_for_caller(text);
}

// Releases strings produced by strdup_for_caller, which allocates with calloc.
void korvane_free_string(const char* str) { std::free(const_cast<char*>(str)); }

// --- library information and probing ---------------------------------------------------------------

uint32_t korvane_get_library_version(void) {
  // A null handle means a failure here is only logged by the default logger. Zero is returned as
  // the error value.
  return guarded(__func__, nullptr, std::uint32_t{0}, [] { return korvane::module_impl::get_library_version(); });
}

uint32_t korvane_get_core_version(void) {
  return guarded(__func__, nullptr, std::uint32_t{0}, [] { return korvane::module_impl::get_core_version(); });
}

const char* korvane_get_string(const char* key) {
  // A null key returns an empty owned string without reaching the engine.
  if (!key)
    return strdup_for_caller("");
  return guarded(__func__, nullptr, static_cast<const char*>(nullptr),
                 [&] { return copy_for_caller(korvane::module_impl::get_string(key)); });
}

const char* korvane_get_supported_extensions(void) {
  // Returns one ';'-separated string, for example "a;b". Null is returned if the list cannot be
  // built or copied.
  return guarded(__func__, nullptr, static_cast<const char*>(nullptr),
                 [] { return copy_for_caller(joined(korvane::module_impl::get_supported_extensions())); });
}

int korvane_is_extension_supported(const char* extension) {
  // A null extension counts as unsupported, and nothing is reported.
  if (!extension)
    return 0;
  return guarded(__func__, nullptr, 0, [&] { return korvane::module_impl::is_extension_supported(extension) ? 1 : 0; });
}

size_t korvane_probe_file_header_get_recommended_size(void) {
  return guarded(__func__, nullptr, std::size_t{0},
                 [] { return korvane::module_impl::probe_file_header_get_recommended_size(); });
}

// check_block runs inside the try block, so a null buffer with a nonzero size is reported through
// the caller's callbacks and gives KORVANE_PROBE_RESULT_ERROR instead of a crash.
int korvane_probe_file_header(uint64_t flags, const void* data, size_t size, uint64_t filesize,
                              korvane_log_func logfunc, void* loguser, korvane_error_func errfunc, void* erruser,
                              int* error, const char** error_message) {
  try {
    check_block(data, size);
    return korvane::module_impl::probe_file_header(flags, static_cast<const std::byte*>(data), size, filesize);
  } catch (...) {
    caller_reporting{logfunc, loguser, errfunc, erruser, error, error_message}.report(__func__);
    return KORVANE_PROBE_RESULT_ERROR;
  }
}

// Same checks and error path as the probe with a file size, but the engine is given only the
// header bytes.
int korvane_probe_file_header_without_filesize(uint64_t flags, const void* data, size_t size, korvane_log_func logfunc,
                                               void* loguser, korvane_error_func errfunc, void* erruser, int* error,
                                               const char** error_message) {
  try {
    check_block(data, size);
    return korvane::module_impl::probe_file_header_without_filesize(flags, static_cast<const std::byte*>(data), size);
  } catch (...) {
    caller_reporting{logfunc, loguser, errfunc, erruser, error, error_message}.report(__func__);
    return KORVANE_PROBE_RESULT_ERROR;
  }
}

int korvane_probe_file_header_from_stream(uint64_t flags, korvane_stream_callbacks stream_callbacks, void* stream,
                                          korvane_log_func logfunc, void* loguser, korvane_error_func errfunc,
                                          void* erruser, int* error, const char** error_message) {
  // No block check is needed here. Errors while reading the stream are reported in the same way as
  // in the other probes.
  try {
    return korvane::module_impl::probe_file_header_from_stream(flags, callbacks_of(stream_callbacks, stream));
  } catch (...) {
    caller_reporting{logfunc, loguser, errfunc, erruser, error, error_message}.report(__func__);
    return KORVANE_PROBE_RESULT_ERROR;
  }
}

double korvane_could_open_probability2(korvane_stream_callbacks stream_callbacks, void* stream, double effort,
                                       korvane_log_func logfunc, void* loguser, korvane_error_func errfunc,
                                       void* erruser, int* error, const char** error_message) {
  try {
    // Without a log callback, messages go to the default stderr logger. Ownership of the logger
    // moves into the engine call.
    auto log = std::make_unique<korvane::logfunc_logger>(logfunc ? logfunc : korvane_log_func_default, loguser);
    return korvane::module_impl::could_open_from_callbacks(callbacks_of(stream_callbacks, stream), effort,
                                                           std::move(log));
  } catch (...) {
    caller_reporting{logfunc, loguser, errfunc, erruser, error, error_message}.report(__func__);
    // 0.0 is returned on failure, the same value as a confident "cannot open".
    return 0.0;
  }
}

double korvane_could_open_probability(korvane_stream_callbacks stream_callbacks, void* stream, double effort,
                                      korvane_log_func logfunc, void* user) {
  // The older signature, with no error callback and no out-parameters. Failures are logged through
  // logfunc, or through the default logger when logfunc is null.
  return korvane_could_open_probability2(stream_callbacks, stream, effort, logfunc, user, nullptr, nullptr, nullptr,
                                         nullptr);
}

double korvane_could_open_probability_alias(korvane_stream_callbacks stream_callbacks, void* stream, double effort,
                                            korvane_log_func logfunc, void* user) {
  // Forwards unchanged to korvane_could_open_probability.
  return korvane_could_open_probability(stream_callbacks, stream, effort, logfunc, user);
}

}  // extern "C"

namespace {

// Passed to create_handle as the step that puts the new impl on the handle.
void install_module(korvane_module& mod, korvane::module_impl* impl) { mod.impl = impl; }

}  // namespace

extern "C" {

// --- creation and destruction ---------------------------------------------------------------------

korvane_module* korvane_module_create2(korvane_stream_callbacks stream_callbacks, void* stream,
                                       korvane_log_func logfunc, void* loguser, korvane_error_func errfunc,
                                       void* erruser, int* error, const char** error_message,
                                       const korvane_module_initial_ctl* ctls) {
  // The caller's callbacks are forwarded so that a failure during creation can be reported before
  // any handle exists. The stream callbacks are packed with the stream pointer for the engine.
  return korvane::interface::create_handle<korvane_module, korvane::module_impl>(
      __func__, logfunc, loguser, errfunc, erruser, error, error_message, ctls, install_module,
      callbacks_of(stream_callbacks, stream));
}

korvane_module* korvane_module_create(korvane_stream_callbacks stream_callbacks, void* stream, korvane_log_func logfunc,
                                      void* loguser, const korvane_module_initial_ctl* ctls) {
  // Creation without an error callback or out-parameters. A failure is only logged, and null is
  // returned.
  return korvane_module_create2(stream_callbacks, stream, logfunc, loguser, nullptr, nullptr, nullptr, nullptr, ctls);
}

korvane_module* korvane_module_create_from_memory2(const void* filedata, size_t filesize, korvane_log_func logfunc,
                                                   void* loguser, korvane_error_func errfunc, void* erruser, int* error,
                                                   const char** error_message, const korvane_module_initial_ctl* ctls) {
  const void* data = nullptr;
  // A null pointer with a nonzero size is refused before create_handle is reached. A null pointer
  // with size 0 goes on with the static empty address.
  if (!memory_block_for_creation(__func__, filedata, filesize, logfunc, loguser, errfunc, erruser, error, error_message,
                                 data))
    return nullptr;
  return korvane::interface::create_handle<korvane_module, korvane::module_impl>(
      __func__, logfunc, loguser, errfunc, erruser, error, error_message, ctls, install_module, data, filesize);
}

korvane_module* korvane_module_create_from_memory(const void* filedata, size_t filesize, korvane_log_func logfunc,
                                                  void* loguser, const korvane_module_initial_ctl* ctls) {
  // The older signature, with no error reporting beyond logging.
  return korvane_module_create_from_memory2(filedata, filesize, logfunc, loguser, nullptr, nullptr, nullptr, nullptr,
                                            ctls);
}

// Frees the impl first, then the stored message, then the handle itself. The handle must not be
// used after this call. The impl pointer is nulled before the handle is freed.
void korvane_module_destroy(korvane_module* mod) {
  guarded_void(__func__, mod, [&] {
    check_module_handle(mod);
    delete mod->impl;
    mod->impl = nullptr;
    std::free(const_cast<char*>(mod->error_message));
    std::free(mod);
  });
}

// --- handle settings and errors --------------------------------------------------------------------

void korvane_module_set_log_func(korvane_module* mod, korvane_log_func logfunc, void* loguser) {
  guarded_void(__func__, mod, [&] {
    check_module_handle(mod);
    // A null callback is replaced by the default logger, so the handle's log callback is never
    // null after this call.
    mod->logfunc = logfunc ? logfunc : korvane_log_func_default;
    mod->loguser = loguser;
  });
}

void korvane_module_set_error_func(korvane_module* mod, korvane_error_func errfunc, void* erruser) {
  guarded_void(__func__, mod, [&] {
    // Installing a new error callback also resets the stored code to KORVANE_ERROR_OK. The stored
    // message is kept.
    check_module_handle(mod);
    mod->errfunc = errfunc;
    mod->erruser = erruser;
    mod->error = KORVANE_ERROR_OK;
  });
}

int korvane_module_error_get_last(korvane_module* mod) {
  // -1 means the handle itself failed the check. Any other value is the last stored code.
  return guarded(__func__, mod, -1, [&] {
    check_module_handle(mod);
    return mod->error;
  });
}

const char* korvane_module_error_get_last_message(korvane_module* mod) {
  return guarded(__func__, mod, static_cast<const char*>(nullptr), [&] {
    check_module_handle(mod);
    // When no message is stored, an empty copy is returned, so the result is null only on failure.
    // The caller frees it.
    return strdup_for_caller(mod->error_message ? mod->error_message : "");
  });
}

void korvane_module_error_set_last(korvane_module* mod, int error) {
  guarded_void(__func__, mod, [&] {
    check_module_handle(mod);
    // Setting a code by hand drops any stored message, so the message never describes a different
    // code.
    mod->error = error;
    std::free(const_cast<char*>(mod->error_message));
    mod->error_message = nullptr;
  });
}

void korvane_module_error_clear(korvane_module* mod) {
  guarded_void(__func__, mod, [&] {
    check_module_handle(mod);
    // Clears both the code and the message, freeing the message so nothing leaks.
    mod->error = KORVANE_ERROR_OK;
    std::free(const_cast<char*>(mod->error_message));
    mod->error_message = nullptr;
  });
}

// --- rendering -----------------------------------------------------------------------------------------

size_t korvane_module_read_mono(korvane_module* mod, int32_t samplerate, size_t count, int16_t* mono) {
  // Every render call returns 0 on failure, the same as producing no frames. The handle is checked
  // before the buffers reach the engine.
  return guarded(__func__, mod, std::size_t{0}, [&] { return impl_of(mod).read_mono(samplerate, count, mono); });
}

size_t korvane_module_read_stereo(korvane_module* mod, int32_t samplerate, size_t count, int16_t* left,
                                  int16_t* right) {
  return guarded(__func__, mod, std::size_t{0},
                 [&] { return impl_of(mod).read_stereo(samplerate, count, left, right); });
}

size_t korvane_module_read_quad(korvane_module* mod, int32_t samplerate, size_t count, int16_t* left, int16_t* right,
                                int16_t* rear_left, int16_t* rear_right) {
  return guarded(__func__, mod, std::size_t{0},
                 [&] { return impl_of(mod).read_quad(samplerate, count, left, right, rear_left, rear_right); });
}

size_t korvane_module_read_float_mono(korvane_module* mod, int32_t samplerate, size_t count, float* mono) {
  return guarded(__func__, mod, std::size_t{0}, [&] { return impl_of(mod).read_float_mono(samplerate, count, mono); });
}

size_t korvane_module_read_float_stereo(korvane_module* mod, int32_t samplerate, size_t count, float* left,
                                        float* right) {
  return guarded(__func__, mod, std::size_t{0},
                 [&] { return impl_of(mod).read_float_stereo(samplerate, count, left, right); });
}

size_t korvane_module_read_float_quad(korvane_module* mod, int32_t samplerate, size_t count, float* left, float* right,
                                      float* rear_left, float* rear_right) {
  return guarded(__func__, mod, std::size_t{0},
                 [&] { return impl_of(mod).read_float_quad(samplerate, count, left, right, rear_left, rear_right); });
}

size_t korvane_module_read_interleaved_stereo(korvane_module* mod, int32_t samplerate, size_t count,
                                              int16_t* interleaved_stereo) {
  return guarded(__func__, mod, std::size_t{0},
                 [&] { return impl_of(mod).read_interleaved_stereo(samplerate, count, interleaved_stereo); });
}

size_t korvane_module_read_interleaved_quad(korvane_module* mod, int32_t samplerate, size_t count,
                                            int16_t* interleaved_quad) {
  return guarded(__func__, mod, std::size_t{0},
                 [&] { return impl_of(mod).read_interleaved_quad(samplerate, count, interleaved_quad); });
}

size_t korvane_module_read_interleaved_float_stereo(korvane_module* mod, int32_t samplerate, size_t count,
                                                    float* interleaved_stereo) {
  return guarded(__func__, mod, std::size_t{0},
                 [&] { return impl_of(mod).read_interleaved_float_stereo(samplerate, count, interleaved_stereo); });
}

size_t korvane_module_read_interleaved_float_quad(korvane_module* mod, int32_t samplerate, size_t count,
                                                  float* interleaved_quad) {
  return guarded(__func__, mod, std::size_t{0},
                 [&] { return impl_of(mod).read_interleaved_float_quad(samplerate, count, interleaved_quad); });
}

// Returns 1 on success and 0 on any reported failure. The engine applies the value directly.
int korvane_module_set_render_param(korvane_module* mod, int param, int32_t value) {
  return guarded(__func__, mod, 0, [&] {
    impl_of(mod).set_render_param(param, value);
    return 1;
  });
}

int korvane_module_get_render_param(korvane_module* mod, int param, int32_t* value) {
  return guarded(__func__, mod, 0, [&] {
    // The handle is checked before the output pointer, so a bad handle is reported as such even
    // when value is null.
    korvane::module_impl& impl = impl_of(mod);
    if (!value)
      throw argument_null_pointer();
    *value = impl.get_render_param(param);
    return 1;
  });
}

// --- subsongs and position --------------------------------------------------------------------------

int korvane_module_select_subsong(korvane_module* mod, int32_t subsong) {
  return guarded(__func__, mod, 0, [&] {
    // 1 on success, 0 when the engine or the handle check throws.
    impl_of(mod).select_subsong(subsong);
    return 1;
  });
}

int32_t korvane_module_get_selected_subsong(korvane_module* mod) {
  // -1 is the failure value here, unlike most getters, which use 0.
  return guarded(__func__, mod, std::int32_t{-1}, [&] { return impl_of(mod).get_selected_subsong(); });
}

int korvane_module_set_repeat_count(korvane_module* mod, int32_t repeat_count) {
  // Follows the same 1-on-success, 0-on-failure convention as the other setters.
  return guarded(__func__, mod, 0, [&] {
    impl_of(mod).set_repeat_count(repeat_count);
    return 1;
  });
}

int32_t korvane_module_get_repeat_count(korvane_module* mod) {
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_repeat_count(); });
}

double korvane_module_get_duration_seconds(korvane_module* mod) {
  // The position and duration functions return 0.0 on failure, which cannot be told apart from
  // position zero.
  return guarded(__func__, mod, 0.0, [&] { return impl_of(mod).get_duration_seconds(); });
}

double korvane_module_set_position_seconds(korvane_module* mod, double seconds) {
  // Returns the engine's result for the seek, or 0.0 if it throws.
  return guarded(__func__, mod, 0.0, [&] { return impl_of(mod).set_position_seconds(seconds); });
}

double korvane_module_get_position_seconds(korvane_module* mod) {
  return guarded(__func__, mod, 0.0, [&] { return impl_of(mod).get_position_seconds(); });
}

double korvane_module_set_position_order_row(korvane_module* mod, int32_t order, int32_t row) {
  // Same result and failure value as the seek by seconds.
  return guarded(__func__, mod, 0.0, [&] { return impl_of(mod).set_position_order_row(order, row); });
}

int32_t korvane_module_get_num_subsongs(korvane_module* mod) {
  // 0 both on failure and for a module with no subsongs.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_num_subsongs(); });
}

// --- metadata ---------------------------------------------------------------------------------------------

const char* korvane_module_get_metadata_keys(korvane_module* mod) {
  // Keys come back as one ';'-separated string that the caller must free.
  return guarded(__func__, mod, static_cast<const char*>(nullptr),
                 [&] { return copy_for_caller(joined(impl_of(mod).get_metadata_keys())); });
}

const char* korvane_module_get_metadata(korvane_module* mod, const char* key) {
  return guarded(__func__, mod, static_cast<const char*>(nullptr), [&] {
    // The handle is checked before the key, so of the two, a bad handle is the failure reported
    // first.
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(key);
    return copy_for_caller(impl.get_metadata(key));
  });
}

// --- playback state -----------------------------------------------------------------------------------

double korvane_module_get_current_estimated_bpm(korvane_module* mod) {
  // 0.0 on failure.
  return guarded(__func__, mod, 0.0, [&] { return impl_of(mod).get_current_estimated_bpm(); });
}

int32_t korvane_module_get_current_speed(korvane_module* mod) {
  // The integer playback getters all return 0 on failure.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_current_speed(); });
}

int32_t korvane_module_get_current_tempo(korvane_module* mod) {
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_current_tempo(); });
}

double korvane_module_get_current_tempo2(korvane_module* mod) {
  // A floating-point form of the tempo, with 0.0 on failure.
  return guarded(__func__, mod, 0.0, [&] { return impl_of(mod).get_current_tempo2(); });
}

int32_t korvane_module_get_current_order(korvane_module* mod) {
  // 0 on failure, which is also a valid order index.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_current_order(); });
}

int32_t korvane_module_get_current_pattern(korvane_module* mod) {
  // 0 on failure, which is also a valid pattern index.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_current_pattern(); });
}

int32_t korvane_module_get_current_row(korvane_module* mod) {
  // 0 on failure, which is also a valid row.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_current_row(); });
}

int32_t korvane_module_get_current_playing_channels(korvane_module* mod) {
  // 0 on failure, as for no playing channels.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_current_playing_channels(); });
}

float korvane_module_get_current_channel_vu_mono(korvane_module* mod, int32_t channel) {
  // The VU getters return 0.0f on failure, the same as silence.
  return guarded(__func__, mod, 0.0f, [&] { return impl_of(mod).get_current_channel_vu_mono(channel); });
}

float korvane_module_get_current_channel_vu_left(korvane_module* mod, int32_t channel) {
  // Same failure value and forwarding as the mono meter.
  return guarded(__func__, mod, 0.0f, [&] { return impl_of(mod).get_current_channel_vu_left(channel); });
}

float korvane_module_get_current_channel_vu_right(korvane_module* mod, int32_t channel) {
  // Same failure value and forwarding as the mono meter.
  return guarded(__func__, mod, 0.0f, [&] { return impl_of(mod).get_current_channel_vu_right(channel); });
}

float korvane_module_get_current_channel_vu_rear_left(korvane_module* mod, int32_t channel) {
  // Same failure value and forwarding as the mono meter.
  return guarded(__func__, mod, 0.0f, [&] { return impl_of(mod).get_current_channel_vu_rear_left(channel); });
}

float korvane_module_get_current_channel_vu_rear_right(korvane_module* mod, int32_t channel) {
  // Same failure value and forwarding as the mono meter.
  return guarded(__func__, mod, 0.0f, [&] { return impl_of(mod).get_current_channel_vu_rear_right(channel); });
}

// --- module structure ---------------------------------------------------------------------------------

int32_t korvane_module_get_num_channels(korvane_module* mod) {
  // The structure counts return 0 on failure, which looks the same as an empty module.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_num_channels(); });
}

int32_t korvane_module_get_num_orders(korvane_module* mod) {
  // Same failure value as the channel count.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_num_orders(); });
}

int32_t korvane_module_get_num_patterns(korvane_module* mod) {
  // Same failure value as the channel count.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_num_patterns(); });
}

int32_t korvane_module_get_num_instruments(korvane_module* mod) {
  // Same failure value as the channel count.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_num_instruments(); });
}

int32_t korvane_module_get_num_samples(korvane_module* mod) {
  // Same failure value as the channel count.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_num_samples(); });
}

const char* korvane_module_get_subsong_name(korvane_module* mod, int32_t index) {
  // The name getters use name_at. An index outside the list gives an owned empty string, and null
  // comes back only when an error is reported.
  return guarded(__func__, mod, static_cast<const char*>(nullptr),
                 [&] { return name_at(impl_of(mod).get_subsong_names(), index); });
}

const char* korvane_module_get_channel_name(korvane_module* mod, int32_t index) {
  // Same index rule as the subsong names.
  return guarded(__func__, mod, static_cast<const char*>(nullptr),
                 [&] { return name_at(impl_of(mod).get_channel_names(), index); });
}

const char* korvane_module_get_order_name(korvane_module* mod, int32_t index) {
  // Same index rule as the subsong names.
  return guarded(__func__, mod, static_cast<const char*>(nullptr),
                 [&] { return name_at(impl_of(mod).get_order_names(), index); });
}

const char* korvane_module_get_pattern_name(korvane_module* mod, int32_t index) {
  // Same index rule as the subsong names.
  return guarded(__func__, mod, static_cast<const char*>(nullptr),
                 [&] { return name_at(impl_of(mod).get_pattern_names(), index); });
}

const char* korvane_module_get_instrument_name(korvane_module* mod, int32_t index) {
  // Same index rule as the subsong names.
  return guarded(__func__, mod, static_cast<const char*>(nullptr),
                 [&] { return name_at(impl_of(mod).get_instrument_names(), index); });
}

const char* korvane_module_get_sample_name(korvane_module* mod, int32_t index) {
  // Same index rule as the subsong names.
  return guarded(__func__, mod, static_cast<const char*>(nullptr),
                 [&] { return name_at(impl_of(mod).get_sample_names(), index); });
}

int32_t korvane_module_get_order_pattern(korvane_module* mod, int32_t order) {
  // 0 on failure, which is also a valid pattern number.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_order_pattern(order); });
}

int32_t korvane_module_get_pattern_num_rows(korvane_module* mod, int32_t pattern) {
  // 0 on failure.
  return guarded(__func__, mod, std::int32_t{0}, [&] { return impl_of(mod).get_pattern_num_rows(pattern); });
}

uint8_t korvane_module_get_pattern_row_channel_command(korvane_module* mod, int32_t pattern, int32_t row,
                                                       int32_t channel, int command) {
  // The raw command byte is 0 on failure.
  return guarded(__func__, mod, std::uint8_t{0},
                 [&] { return impl_of(mod).get_pattern_row_channel_command(pattern, row, channel, command); });
}

const char* korvane_module_format_pattern_row_channel_command(korvane_module* mod, int32_t pattern, int32_t row,
                                                              int32_t channel, int command) {
  return guarded(__func__, mod, static_cast<const char*>(nullptr), [&] {
    // The formatted text is an owned copy, or null on failure.
    return copy_for_caller(impl_of(mod).format_pattern_row_channel_command(pattern, row, channel, command));
  });
}

const char* korvane_module_highlight_pattern_row_channel_command(korvane_module* mod, int32_t pattern, int32_t row,
                                                                 int32_t channel, int command) {
  return guarded(__func__, mod, static_cast<const char*>(nullptr), [&] {
    // The highlight string is an owned copy, or null on failure.
    return copy_for_caller(impl_of(mod).highlight_pattern_row_channel_command(pattern, row, channel, command));
  });
}

const char* korvane_module_format_pattern_row_channel(korvane_module* mod, int32_t pattern, int32_t row,
                                                      int32_t channel, size_t width, int pad) {
  return guarded(__func__, mod, static_cast<const char*>(nullptr), [&] {
    // The C int pad becomes a bool, so any nonzero value asks for padding.
    return copy_for_caller(impl_of(mod).format_pattern_row_channel(pattern, row, channel, width, pad != 0));
  });
}

const char* korvane_module_highlight_pattern_row_channel(korvane_module* mod, int32_t pattern, int32_t row,
                                                         int32_t channel, size_t width, int pad) {
  return guarded(__func__, mod, static_cast<const char*>(nullptr), [&] {
    // Same width and pad handling as the formatting call above.
    return copy_for_caller(impl_of(mod).highlight_pattern_row_channel(pattern, row, channel, width, pad != 0));
  });
}

// --- ctls ------------------------------------------------------------------------------------------------

const char* korvane_module_get_ctls(korvane_module* mod) {
  // The names of all ctls, as one ';'-separated owned string.
  return guarded(__func__, mod, static_cast<const char*>(nullptr),
                 [&] { return copy_for_caller(joined(impl_of(mod).get_ctls())); });
}

const char* korvane_module_ctl_get(korvane_module* mod, const char* ctl) {
  return guarded(__func__, mod, static_cast<const char*>(nullptr), [&] {
    korvane::module_impl& impl = impl_of(mod);
    // Each ctl function checks the handle first and then the ctl name, so a null name is reported
    // as argument_null_pointer.
    check_argument_not_null(ctl);
    return copy_for_caller(impl.ctl_get(ctl, true));
  });
}

int korvane_module_ctl_get_boolean(korvane_module* mod, const char* ctl) {
  // The boolean result becomes 1 or 0. 0 is also the failure value.
  return guarded(__func__, mod, 0, [&] {
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(ctl);
    return impl.ctl_get_boolean(ctl, true) ? 1 : 0;
  });
}

int64_t korvane_module_ctl_get_integer(korvane_module* mod, const char* ctl) {
  // 0 on failure, which a caller cannot tell apart from a stored 0.
  return guarded(__func__, mod, std::int64_t{0}, [&] {
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(ctl);
    return impl.ctl_get_integer(ctl, true);
  });
}

double korvane_module_ctl_get_floatingpoint(korvane_module* mod, const char* ctl) {
  // 0.0 on failure.
  return guarded(__func__, mod, 0.0, [&] {
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(ctl);
    return impl.ctl_get_floatingpoint(ctl, true);
  });
}

const char* korvane_module_ctl_get_text(korvane_module* mod, const char* ctl) {
  // An owned copy of the text value, or null on failure.
  return guarded(__func__, mod, static_cast<const char*>(nullptr), [&] {
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(ctl);
    return copy_for_caller(impl.ctl_get_text(ctl, true));
  });
}

int korvane_module_ctl_set(korvane_module* mod, const char* ctl, const char* value) {
  // Both the name and the value must be non-null. Returns 1 once the engine accepts the value.
  return guarded(__func__, mod, 0, [&] {
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(ctl);
    check_argument_not_null(value);
    impl.ctl_set(ctl, value, true);
    return 1;
  });
}

int korvane_module_ctl_set_boolean(korvane_module* mod, const char* ctl, int value) {
  return guarded(__func__, mod, 0, [&] {
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(ctl);
    // Any nonzero C int counts as true.
    impl.ctl_set_boolean(ctl, value != 0, true);
    return 1;
  });
}

int korvane_module_ctl_set_integer(korvane_module* mod, const char* ctl, int64_t value) {
  return guarded(__func__, mod, 0, [&] {
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(ctl);
    // Returns 1 on success and 0 when the handle check, the name check or the engine throws.
    impl.ctl_set_integer(ctl, value, true);
    return 1;
  });
}

int korvane_module_ctl_set_floatingpoint(korvane_module* mod, const char* ctl, double value) {
  return guarded(__func__, mod, 0, [&] {
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(ctl);
    // Returns 1 on success and 0 when the handle check, the name check or the engine throws.
    impl.ctl_set_floatingpoint(ctl, value, true);
    return 1;
  });
}

int korvane_module_ctl_set_text(korvane_module* mod, const char* ctl, const char* value) {
  return guarded(__func__, mod, 0, [&] {
    korvane::module_impl& impl = impl_of(mod);
    check_argument_not_null(ctl);
    // Like korvane_module_ctl_set, the text value must be non-null.
    check_argument_not_null(value);
    impl.ctl_set_text(ctl, value, true);
    return 1;
  });
}

}  // extern "C"
