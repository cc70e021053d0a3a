#pragma once
// Sets or unsets an environment variable for a test's scope and restores it afterwards.

#include <stdlib.h>

#include <optional>
#include <string>

namespace larkscrib::testing {

class ScopedEnv {
 public:
#ifdef _WIN32
  // An empty value removes a variable on Windows.
  static void setenv(const char* name, const char* value, int) { ::_putenv_s(name, value); }
  static void unsetenv(const char* name) { ::_putenv_s(name, ""); }
#endif

  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) previous_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace larkscrib::testing
