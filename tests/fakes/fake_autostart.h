#pragma once
// An in-memory launch-at-login entry: tests set it, read it and make each operation fail.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace larkscrib::fakes {

class FakeAutostart : public platform::Autostart {
 public:
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  bool entry() const;
  void set_entry(bool present);
  // Every later call of that operation fails with the text; nullopt lets it work again.
  void fail_is_enabled(std::optional<std::string> error);
  void fail_enable(std::optional<std::string> error);
  void fail_disable(std::optional<std::string> error);
  // "is_enabled", "enable" and "disable" in the order they were called.
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  bool entry_ = false;
  std::optional<std::string> is_enabled_error_, enable_error_, disable_error_;
  std::vector<std::string> calls_;
};

}  // namespace larkscrib::fakes
