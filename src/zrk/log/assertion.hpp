// The library's assertion handler: a failed check of the engine is logged and the engine goes on.
// The render loop calls it when it meets invalid mixer settings. The library interface supplies the
// one body (libkorvane/module_impl.cpp).
#pragma once

#include "zrk/log/log.hpp"

namespace Korvane {

// Logs "ASSERTION FAILED: <expression>", or "ASSERTION FAILED: <message> (<expression>)" when a
// message is given, at error level through the global logger, then returns.
void report_assertion_failure(const SourceLocation& location, const char* expression, const char* message);

}  // namespace Korvane
