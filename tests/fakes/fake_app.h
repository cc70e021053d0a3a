#pragma once
// An application handle without a desktop: it owns a real runtime and records what core code
// asks of the shell.

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_global_shortcuts.h"
#include "runtime/runtime.h"
#include "shell/app.h"

namespace larkscrib::fakes {

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
  bool operator==(const EmittedEvent&) const = default;
};

class FakeApp : public App {
 public:
  // With no data folder given, the folder cannot be resolved.
  explicit FakeApp(std::optional<std::filesystem::path> data_dir = std::nullopt);
  ~FakeApp() override;

  Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
  Result<std::filesystem::path> app_data_dir() const override;
  Runtime& runtime() override { return runtime_; }
  platform::GlobalShortcuts& global_shortcuts() override;

  // The in-memory shortcuts that global_shortcuts() answers unless `use_global_shortcuts`
  // pointed it at others (a real desktop's, in integration tests).
  FakeGlobalShortcuts& fake_shortcuts() { return fake_shortcuts_; }
  void use_global_shortcuts(platform::GlobalShortcuts& shortcuts);

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  // Every later emit fails with this text (and is not recorded); nullopt delivers again.
  void fail_emits(std::optional<std::string> error);

 private:
  std::optional<std::filesystem::path> data_dir_;
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::optional<std::string> emit_error_;
  FakeGlobalShortcuts fake_shortcuts_;
  platform::GlobalShortcuts* shortcuts_ = &fake_shortcuts_;
  Runtime runtime_;
};

}  // namespace larkscrib::fakes
