// How an error leaves a call of the public C++ classes: as the korvane::exception that their header
// promises. An error of the standard library met on the way (memory running out, a caller's stream
// that throws) keeps its text; running out of memory reads "out of memory". The C interface does
// not pass here: it tells those errors apart by their codes.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "libkorvane/libkorvane.hpp"

namespace korvane {

[[noreturn]] inline void throw_as_library_exception(const std::exception& error) {
  const char* text = error.what();
  std::string copy;
  try {
    copy = text ? text : "";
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
