#pragma once
// The program's log: one process-wide spdlog logger writing every INFO, WARN and ERROR line to a
// daily file in the log folder and, with colours, to standard output.

#include <spdlog/formatter.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace larkscrib {

// A path that can be set once and read from any thread.
class LogDirCell {
 public:
  // False when the cell was already set; the first value stays.
  bool set(std::filesystem::path path);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

// The log folder, set by init_logging.
extern LogDirCell LOG_DIR;

// Sets up the logger; fatal ("failed to create log file appender: ...") when the log file
// cannot be created, and ("failed to set global default subscriber") when called twice.
void init_logging();

namespace logging {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// APPDATA/LarkScrib/logs; else $XDG_STATE_HOME (or ~/.local/state)/LarkScrib/logs; else "logs".
std::filesystem::path log_folder();

// "larkscrib.YYYY-MM-DD.log" for the UTC date of `time`.
std::string log_file_name(std::chrono::system_clock::time_point time);

// The line format: UTC time with microseconds and Z, the level right-aligned in five
// characters, the message. `coloured` wraps the level in terminal colour codes.
std::unique_ptr<spdlog::formatter> line_formatter(bool coloured);

// Deletes the oldest "larkscrib*log" files of `folder` until at most two remain, so that the
// file about to be opened makes three. Failures go to standard error.
void prune_log_files(const std::filesystem::path& folder);

}  // namespace logging
}  // namespace larkscrib
