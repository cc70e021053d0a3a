/*
 * Sets up the process-wide logger: init_logging finds the folder, opens the daily file sink there,
 * adds a coloured console sink, installs both behind spdlog's default logger and then publishes
 * the folder in LOG_DIR. The file sink calls back into this code for file names, the line layout
 * and pruning, so the names from log_file_name must keep matching is_log_file. LOG_DIR is filled
 * last, so a reader finds it empty until the logger is in place.
 */
#include "logging/logging.h"

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/fatal.h"
#include "logging/daily_file_sink.h"
#include "platform/folders.h"
#include "platform/private_files.h"

namespace larkscrib {

LogDirCell LOG_DIR;

bool LogDirCell::set(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  // Check and store share one lock, so of two racing callers exactly one gets true.
  if (path_) return false;
  path_ = std::move(path);
  return true;
}

std::optional<std::filesystem::path> LogDirCell::get() const {
  std::lock_guard lock(mutex_);
  return path_;
}

namespace logging {
namespace {

// The level name in capitals, right-aligned in five characters.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's numeric level, trace 0 to off 6; critical (5) prints as ERROR, like err
    // (4).
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO", " WARN",
                                                  "ERROR", "ERROR", "  OFF"};
    const auto name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

bool is_log_file(const std::filesystem::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  // The date part is not checked: a regular file with this start and end counts as a log and can
  // be pruned.
  return entry.is_regular_file() && name.starts_with("larkscrib") && name.ends_with("log");
}

}  // namespace

std::filesystem::path log_folder() {
  const std::filesystem::path sub = std::filesystem::path("LarkScrib") / "logs";
  // An empty APPDATA counts as unset. The last resort below is relative to the working directory.
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) return appdata / sub;
  if (auto state = platform::state_home()) return *state / sub;
  return "logs";
}

std::string log_file_name(std::chrono::system_clock::time_point time) {
  // fmt formats a system_clock time in the local zone; the date must be the UTC one.
  const std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(time));
  return fmt::format("larkscrib.{:04}-{:02}-{:02}.log", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::unique_ptr<spdlog::formatter> line_formatter(bool coloured) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be registered before set_pattern, which compiles the pattern and looks up custom
  // flags as it does so.
  formatter->add_flag<LevelFlag>('*');
  formatter->set_pattern(coloured ? "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v"
                                  : "%Y-%m-%dT%H:%M:%S.%fZ %* %v");
  return formatter;
}

void prune_log_files(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (is_log_file(entry)) files.emplace_back(entry.last_write_time(error), entry.path());
  }
  if (error) {
    std::fprintf(stderr, "log pruning: cannot list %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return;
  }
  if (files.size() < 3) return;
  // Files are only ever appended to, so the oldest last write is the oldest file.
  std::sort(files.begin(), files.end());
  // With five files, i runs from 0 to 2 and the two newest stay. For a file already gone, remove
  // returns false without an error, so nothing is reported.
  for (std::size_t i = 0; i + 2 < files.size(); ++i) {
    if (!std::filesystem::remove(files[i].second, error) && error) {
      std::fprintf(stderr, "log pruning: cannot delete %s: %s\n", files[i].second.c_str(),
                   error.message().c_str());
    }
  }
}

}  // namespace logging

void init_logging() {
  static std::once_flag installed;
  bool first = false;
  // The lambda runs only in the first call; in a later one first stays false and the program ends
  // before a second logger is built.
  std::call_once(installed, [&] { first = true; });
  if (!first) fatal("failed to set global default subscriber");

  const std::filesystem::path folder = logging::log_folder();
  (void)platform::create_private_folders(folder);  // the file sink reports what failed
  auto file = logging::DailyFileSink::open(folder, [] { return std::chrono::system_clock::now(); });
  if (!file) fatal("failed to create log file appender: " + file.error());

  auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
  console->set_formatter(logging::line_formatter(true));
  auto logger = std::make_shared<spdlog::logger>(
      "larkscrib", spdlog::sinks_init_list{std::move(file).value(), console});
#ifdef LARKSCRIB_DEBUG_LOG
  // A build for the pipeline benchmark, which reads the timing lines written at DEBUG.
  constexpr auto kLevel = spdlog::level::debug;
#else
  constexpr auto kLevel = spdlog::level::info;
#endif
  logger->set_level(kLevel);
  // Same threshold as the level, so each logged line is flushed to the console at once.
  logger->flush_on(kLevel);
  spdlog::set_default_logger(std::move(logger));
  LOG_DIR.set(folder);
}

}  // namespace larkscrib
