#include <spdlog/spdlog.h>

int main() {
  spdlog::info("larkscrib starting");
  return 0;
}
