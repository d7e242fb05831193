// The library's assertion hook: the module object and the engine report a failed internal
// consistency check through it and carry on. The library interface supplies the body, which writes
// "ASSERTION FAILED: ..." to the global logger.
#pragma once

#include "zrk/log/log.hpp"

namespace Korvane {

// `message` may be null.
void report_assertion_failure(const SourceLocation& location, const char* expression, const char* message);

}  // namespace Korvane
