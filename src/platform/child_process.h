#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace larkscrib::platform {

// Runs the program (looked up in PATH) with the arguments and waits for it to end. Yields its
// standard output whatever its exit status; an error only when it could not be started or
// waited for. Its standard error is discarded.
Result<std::string> run_capturing_output(const std::string& program,
                                         const std::vector<std::string>& args);

}  // namespace larkscrib::platform
