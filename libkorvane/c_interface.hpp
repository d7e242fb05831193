// Shared machinery of the C interface (libkorvane_c.cpp and module_ext_c.cpp): the handle records,
// the interface exceptions, the checks of handles and arguments, the error reporter and string copies.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "libkorvane/libkorvane.h"
#include "libkorvane/libkorvane.hpp"
#include "libkorvane/module_impl.hpp"

namespace korvane {
class module_ext_impl;
}  // namespace korvane

// Field order is part of the interface: an extended handle starts with a whole module handle, so a
// pointer to it can be used wherever a module handle is expected.
struct korvane_module {
  korvane_log_func logfunc;
  void* loguser;
  korvane_error_func errfunc;
  void* erruser;
  int error;
  const char* error_message;
  korvane::module_impl* impl;
};

struct korvane_module_ext {
  korvane_module mod;
  korvane::module_ext_impl* impl;
};

namespace korvane {
namespace interface {

class invalid_module_pointer : public korvane::exception {
public:
  invalid_module_pointer() : korvane::exception("module * not valid") {}
};

class argument_null_pointer : public korvane::exception {
public:
  argument_null_pointer() : korvane::exception("argument null pointer") {}
};

inline void check_module_handle(const korvane_module* mod) {
  if (!mod)
    throw invalid_module_pointer();
}

inline void check_module_ext_handle(const korvane_module_ext* mod_ext) {
  if (!mod_ext)
    throw invalid_module_pointer();
}

inline void check_argument_not_null(const void* pointer) {
  if (!pointer)
    throw argument_null_pointer();
}

// A C-allocated, zero-filled copy the caller releases with korvane_free_string; null when memory
// runs out (not reported: there is nothing left to report with).
char* strdup_for_caller(const char* text) noexcept;

// Classifies the exception being handled and reports it as the C interface does: offered to the
// error function, stored in the handle, written to the out-parameters and logged. Call only from a
// catch block. Never throws.
void report_exception(const char* function, korvane_log_func logfunc, void* loguser, korvane_error_func errfunc,
                      void* erruser, korvane::module_impl* impl, korvane_module* mod, int* error,
                      const char** error_message) noexcept;

// The same for a function with a module handle (which may be null).
void report_exception_for_module(const char* function, korvane_module* mod, int* error = nullptr,
                                 const char** error_message = nullptr) noexcept;

// The caller's memory block for a creation function: a null block with a size would be read, so it
// is reported as a null argument (with no handle yet) and gives false; otherwise `data` is an
// address to read from.
bool memory_block_for_creation(const char* function, const void* filedata, std::size_t filesize,
                               korvane_log_func logfunc, void* loguser, korvane_error_func errfunc, void* erruser,
                               int* error, const char** error_message, const void*& data) noexcept;

// The initial ctls of the creation functions: walked in order up to the first null ctl; a null
// value removes what an earlier entry set.
std::map<std::string, std::string> initial_ctls_from(const korvane_module_initial_ctl* ctls);

// Creation of a module or extended handle: `Impl` is module_impl or module_ext_impl, `Handle` the
// matching record; `install` stores the new object in the handle.
template <typename Handle, typename Impl, typename Install, typename... Input>
Handle* create_handle(const char* function, korvane_log_func logfunc, void* loguser, korvane_error_func errfunc,
                      void* erruser, int* error, const char** error_message, const korvane_module_initial_ctl* ctls,
                      Install install, Input&&... input) noexcept {
  Handle* handle = nullptr;
  try {
    handle = static_cast<Handle*>(std::calloc(1, sizeof(Handle)));
    if (!handle)
      throw std::bad_alloc();
  } catch (...) {
    report_exception(function, logfunc, loguser, errfunc, erruser, nullptr, nullptr, error, error_message);
    return nullptr;
  }
  korvane_module* mod = reinterpret_cast<korvane_module*>(handle);
  mod->logfunc = logfunc ? logfunc : korvane_log_func_default;
  mod->loguser = loguser;
  mod->errfunc = errfunc;
  mod->erruser = erruser;
  try {
    const std::map<std::string, std::string> initial = initial_ctls_from(ctls);
    auto log = std::make_unique<logfunc_logger>(mod->logfunc, mod->loguser);
    install(*handle, new Impl(std::forward<Input>(input)..., std::move(log), initial));
    return handle;
  } catch (...) {
    report_exception_for_module(function, mod, error, error_message);
    std::free(const_cast<char*>(mod->error_message));
    std::free(handle);
    return nullptr;
  }
}

}  // namespace interface
}  // namespace korvane
