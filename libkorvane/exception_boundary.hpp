// How an error leaves a call of the public C++ classes: as the korvane::exception that their header
// promises. An error of the standard library met on the way (memory running out, a caller's stream
// that throws) keeps its text, or says its kind when it has none; running out of memory reads "out
// of memory". The C interface tells those errors apart by their codes and takes only their texts
// from here.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "libkorvane/libkorvane.hpp"

namespace korvane {

// The text of an error for the caller: its own, or, when it has none, what kind of error it is, so
// that no error leaves the library without words.
inline std::string exception_text(const std::exception& error) {
  const char* text = error.what();
  if (text != nullptr && text[0] != '\0')
    return text;
  if (dynamic_cast<const std::bad_alloc*>(&error))
    return "out of memory";
  if (dynamic_cast<const std::invalid_argument*>(&error))
    return "invalid argument";
  if (dynamic_cast<const std::out_of_range*>(&error))
    return "argument out of range";
  if (dynamic_cast<const std::length_error*>(&error))
    return "length error";
  if (dynamic_cast<const std::domain_error*>(&error))
    return "domain error";
  if (dynamic_cast<const std::logic_error*>(&error))
    return "logic error";
  if (dynamic_cast<const std::underflow_error*>(&error))
    return "arithmetic underflow";
  if (dynamic_cast<const std::overflow_error*>(&error))
    return "arithmetic overflow";
  if (dynamic_cast<const std::range_error*>(&error))
    return "range error";
  if (dynamic_cast<const std::runtime_error*>(&error))
    return "runtime error";
  return "unknown error";
}

[[noreturn]] inline void throw_as_library_exception(const std::exception& error) {
  std::string copy;
  try {
    copy = exception_text(error);
  } catch (const std::bad_alloc&) {
    throw korvane::exception("out of memory");
  }
  throw korvane::exception(copy);
}

// Runs `call` and returns what it returns; anything derived from std::exception that is not already
// a korvane::exception leaves as one. Exceptions of other types can only come from the caller's own
// code (a stream buffer, say) and pass unchanged.
template <typename Call>
decltype(auto) at_boundary(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const korvane::exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw korvane::exception("out of memory");
  } catch (const std::exception& error) {
    throw_as_library_exception(error);
  }
}

}  // namespace korvane
