#include <spdlog/spdlog.h>

#include "logging/logging.h"

int main() {
  larkscrib::init_logging();
  spdlog::info("larkscrib starting");
  return 0;
}
