#include "common/fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "fakes/scoped_env.h"
#include "fakes/temp_folder.h"

namespace larkscrib {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A fatal error while another thread logs: the message reaches standard error, what was logged
// reaches the file, and no exit handler or static destructor runs under the live thread.
TEST(Fatal, WritesItsLineFlushesTheLogAndRunsNoDestructors) {
  // On Windows the death test's child runs the whole test again in a new process: it takes the
  // log's path from the environment that the parent set, in the parent's folder, which goes
  // with the parent's test whatever its outcome.
  const char* inherited = std::getenv("LARKSCRIB_FATAL_TEST_LOG");
  std::optional<testing::TempFolder> folder;
  if (!inherited) folder.emplace();
  const testing::ScopedEnv log_name(
      "LARKSCRIB_FATAL_TEST_LOG",
      inherited ? std::string(inherited) : (folder->path() / "fatal-test.log").string());
  const std::filesystem::path log_path = std::getenv("LARKSCRIB_FATAL_TEST_LOG");
  EXPECT_EXIT(
      {
        auto logger = spdlog::basic_logger_mt("fatal-test", log_path.string());
        logger->flush_on(spdlog::level::off);
        spdlog::set_default_logger(logger);
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        std::atomic<bool> logging{false};
        std::thread([&logging] {
          for (int n = 0;; ++n) {
            spdlog::info("busy {}", n);
            logging = true;
          }
        }).detach();
        while (!logging) std::this_thread::yield();
        spdlog::info("before the fatal error");
        fatal("state of type X is not managed");
      },
      ::testing::ExitedWithCode(101),
      AllOf(HasSubstr("state of type X is not managed"), Not(HasSubstr("exit handler ran"))));
  std::string text;
  {
    std::ifstream in(log_path);  // closed before the removal: Windows refuses to remove open files
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("before the fatal error"), std::string::npos);
}

}  // namespace
}  // namespace larkscrib
