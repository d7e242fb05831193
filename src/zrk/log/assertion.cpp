// The library's assertion handler.
#include "zrk/log/assertion.hpp"

namespace Korvane {

// Appends the expression (empty when null), then any message in parentheses; logs at error level
// under facility "soundlib" and returns.
void report_assertion_failure(const SourceLocation& location, const char* expression, const char* message) {
  zrk::ustring text = "ASSERTION FAILED: ";
  text += expression != nullptr ? expression : "";
  if (message != nullptr) {
    text += " (";
    text += message;
    text += ")";
  }
  GlobalLogger().Write(location, "soundlib", LogError, text);
}

} // namespace Korvane
