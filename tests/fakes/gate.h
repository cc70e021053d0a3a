#pragma once
// A gate that a test opens: what waits on its passage is held until then, at the latest until
// the gate goes, so that a failing test leaves no thread waiting.

#include <future>

namespace larkscrib::fakes {

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { open(); }

  std::shared_future<void> passage() const { return passage_; }
  void open() {
    if (opened_) return;
    opened_ = true;
    promise_.set_value();
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> passage_ = promise_.get_future().share();
  bool opened_ = false;
};

}  // namespace larkscrib::fakes
