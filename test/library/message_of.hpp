// The text of the korvane::exception that a call raises, for comparing error messages in tests.
#pragma once

#include <functional>
#include <string>

#include "libkorvane/libkorvane.hpp"

namespace korvane_test {

inline std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const korvane::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace korvane_test
