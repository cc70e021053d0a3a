#pragma once
// The default logger's lines as events a test can wait for or react to: what the program logs
// when something happens is the sign that it happened, in place of a sleep. Lines read
// "<level> <message>". Safe to use while other threads log.

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace larkscrib::testing {

class LogEvents {
 public:
  using Reaction = std::function<void(const std::string& line)>;

  LogEvents() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("events", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~LogEvents() { spdlog::set_default_logger(previous_); }
  LogEvents(const LogEvents&) = delete;
  LogEvents& operator=(const LogEvents&) = delete;

  // Everything logged so far.
  std::string text() const { return sink_->text(); }

  // Calls `reaction` with every line logged from now on, on the thread that logs it and outside
  // the sink's lock, so that it may log in turn.
  void on_line(Reaction reaction) { sink_->set_reaction(std::move(reaction)); }

  // Waits until a logged line holds `text`; false when none has after `limit`, a guard against
  // a hang far beyond any loaded machine's time.
  bool wait_for(std::string_view text,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return sink_->wait_for(text, limit);
  }

 private:
  class Sink final : public spdlog::sinks::sink {
   public:
    void log(const spdlog::details::log_msg& message) override {
      spdlog::memory_buf_t formatted;
      std::shared_ptr<const Reaction> reaction;
      {
        // Told under the lock: a waiter that has seen its line may end the sink at once.
        std::lock_guard lock(mutex_);
        formatter_.format(message, formatted);
        lines_.append(formatted.data(), formatted.size());
        reaction = reaction_;
        logged_.notify_all();
      }
      if (reaction) (*reaction)(std::string(formatted.data(), formatted.size()));
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    std::string text() const {
      std::lock_guard lock(mutex_);
      return lines_;
    }
    void set_reaction(Reaction reaction) {
      std::lock_guard lock(mutex_);
      reaction_ = std::make_shared<const Reaction>(std::move(reaction));
    }
    bool wait_for(std::string_view text, std::chrono::milliseconds limit) {
      std::unique_lock lock(mutex_);
      return logged_.wait_for(lock, limit, [&] { return lines_.find(text) != std::string::npos; });
    }

   private:
    mutable std::mutex mutex_;
    std::condition_variable logged_;
    // "\n" on every platform: the lines are compared, not the system's line ends.
    spdlog::pattern_formatter formatter_{"%l %v", spdlog::pattern_time_type::local, "\n"};
    std::string lines_;
    std::shared_ptr<const Reaction> reaction_;
  };

  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace larkscrib::testing
