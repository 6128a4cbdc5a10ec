// The one warning channel of the engine: lenient readers report what they
// skipped or repaired here, at warn level, on the logger "quira_core".
// Tests attach a sink to that logger to assert the warnings.
#pragma once

#include <string_view>

namespace quira::diag {

// target names the reporting module, e.g. "quira_core::parser".
void warn(std::string_view target, std::string_view message);

}  // namespace quira::diag
