// The library's assertion handler: a failed check of the engine is logged and the engine goes on.
// The render loop calls it when it meets invalid mixer settings.
#pragma once

#include "zrk/log/log.hpp"

namespace Korvane {

// Logs "ASSERTION FAILED: <expression>" (and " (<message>)" when a message is given) at error level
// through the global logger, then returns.
void report_assertion_failure(const SourceLocation& location, const char* expression, const char* message);

} // namespace Korvane
