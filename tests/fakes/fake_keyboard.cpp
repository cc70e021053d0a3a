#include "fakes/fake_keyboard.h"

#include <set>

namespace larkscrib::fakes {
namespace {

std::string key_name(platform::Key key) {
  switch (key) {
    case platform::Key::Shift:
      return "Shift";
    case platform::Key::Control:
      return "Control";
    case platform::Key::V:
      return "V";
  }
  return "?";
}

class FakeKeyboard final : public platform::Keyboard {
 public:
  explicit FakeKeyboard(FakeKeyboardFactory& factory) : factory_(factory) {}
  ~FakeKeyboard() override {
    for (auto key : held_) factory_.journal.push_back("release " + key_name(key) + " (drop)");
    factory_.journal.push_back("drop");
  }

  Result<void> press(platform::Key key) override {
    if (auto failed = record("press " + key_name(key)); !failed) return failed;
    held_.insert(key);
    return {};
  }
  Result<void> release(platform::Key key) override {
    if (auto failed = record("release " + key_name(key)); !failed) return failed;
    held_.erase(key);
    return {};
  }

 private:
  Result<void> record(const std::string& event) {
    if (auto it = factory_.failures.find(event); it != factory_.failures.end()) {
      factory_.journal.push_back(event + " FAILED");
      return fail(it->second);
    }
    factory_.journal.push_back(event);
    return {};
  }

  FakeKeyboardFactory& factory_;
  std::set<platform::Key> held_;
};

}  // namespace

Result<std::unique_ptr<platform::Keyboard>> FakeKeyboardFactory::create() {
  if (create_error) return fail(*create_error);
  journal.push_back("create");
  return std::unique_ptr<platform::Keyboard>(std::make_unique<FakeKeyboard>(*this));
}

std::function<void(std::chrono::milliseconds)> FakeKeyboardFactory::sleeper() {
  return [this](std::chrono::milliseconds d) {
    journal.push_back("sleep " + std::to_string(d.count()));
  };
}

}  // namespace larkscrib::fakes
