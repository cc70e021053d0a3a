#include "logging/daily_file_sink.h"

#include <mutex>

#include "platform/private_files.h"

namespace larkscrib::logging {
namespace {

// Formatters keep per-call caches, so each thread formats with its own copy.
void format_plain(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& out) {
  thread_local const std::unique_ptr<spdlog::formatter> formatter = line_formatter(false);
  formatter->format(msg, out);
}

}  // namespace

Result<std::shared_ptr<DailyFileSink>> DailyFileSink::open(std::filesystem::path folder,
                                                           Clock clock) {
  std::shared_ptr<DailyFileSink> sink(new DailyFileSink(std::move(folder), std::move(clock)));
  if (auto opened = sink->open_file_for(sink->clock_()); !opened) return fail(opened.error());
  return sink;
}

DailyFileSink::DailyFileSink(std::filesystem::path folder, Clock clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {}

DailyFileSink::~DailyFileSink() {
  if (file_) std::fclose(file_);
}

Result<void> DailyFileSink::open_file_for(std::chrono::system_clock::time_point now) {
  if (auto folder = platform::create_private_folders(folder_); !folder) return folder;
  prune_log_files(folder_);
  std::string name = log_file_name(now);
  // Unbuffered: every line reaches the file in the single write that logs it.
  auto file = platform::open_private_append(folder_ / name);
  if (!file) return fail(file.error());
  if (file_) std::fclose(file_);
  file_ = *file;
  file_name_ = std::move(name);
  return {};
}

void DailyFileSink::log(const spdlog::details::log_msg& msg) {
  if (!should_log(msg.level)) return;
  spdlog::memory_buf_t line;
  format_plain(msg, line);
  const auto now = clock_();
  const std::string today = log_file_name(now);
  {
    std::shared_lock shared(mutex_);
    if (today == file_name_) {
      std::fwrite(line.data(), 1, line.size(), file_);
      return;
    }
  }
  std::unique_lock exclusive(mutex_);
  // Another thread may have switched while this one waited.
  if (today != file_name_ && !open_file_for(now)) return;  // the line is lost
  std::fwrite(line.data(), 1, line.size(), file_);
}

std::filesystem::path DailyFileSink::current_file() const {
  std::shared_lock shared(mutex_);
  return folder_ / file_name_;
}

}  // namespace larkscrib::logging
