#include "common/fatal.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

namespace larkscrib {

// Threads may still run and use what static destructors would tear down (the log, the open
// store files), so the process ends without running any: what was logged is flushed first.
void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (auto* log = spdlog::default_logger_raw()) log->flush();
  std::fflush(stdout);
  std::_Exit(101);
}

}  // namespace larkscrib
