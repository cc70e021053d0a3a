#pragma once

#include <spdlog/sinks/sink.h>

#include <cstdio>
#include <filesystem>
#include <shared_mutex>
#include <string>

#include "common/result.h"
#include "logging/logging.h"

namespace larkscrib::logging {

// Appends each line with one write to the file of the current UTC day; on a new day it prunes
// old files and switches. Ordinary writes share the lock; only a day switch takes it alone.
class DailyFileSink final : public spdlog::sinks::sink {
 public:
  // Prunes and opens today's file; fails with the system's text when it cannot.
  static Result<std::shared_ptr<DailyFileSink>> open(std::filesystem::path folder, Clock clock);
  ~DailyFileSink() override;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  // The line format is fixed.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  std::filesystem::path current_file() const;

 private:
  DailyFileSink(std::filesystem::path folder, Clock clock);
  Result<void> open_file_for(std::chrono::system_clock::time_point now);

  std::filesystem::path folder_;
  Clock clock_;
  mutable std::shared_mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string file_name_;
};

}  // namespace larkscrib::logging
