/*
 * Sends key-down and key-up events one at a time through an InputSender and tracks which keys are
 * down. A key enters held_ after an accepted press and leaves it after an accepted release, so the
 * destructor knows what to let go. The factory gives each keyboard its own copy of the sender and
 * an empty held set.
 */
#include "platform/windows/send_input_keyboard.h"

#include <set>

#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace win32 {
namespace {

UINT send_to_desktop(std::span<INPUT> inputs) {
  return ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

class SendInputKeyboard final : public Keyboard {
 public:
  explicit SendInputKeyboard(InputSender sender) : sender_(std::move(sender)) {}

  ~SendInputKeyboard() override {
    // Works on a copy, since release erases from held_ and would invalidate the loop's iterator. A
    // destructor has no one to report a failure to, so the result is dropped.
    for (Key key : std::set<Key>(held_)) (void)release(key);
  }

  Result<void> press(Key key) override {
    if (auto sent = send(key, 0); !sent) return sent;
    held_.insert(key);
    return {};
  }

  Result<void> release(Key key) override {
    // A failed release leaves the key in held_, so the destructor tries it again.
    if (auto sent = send(key, KEYEVENTF_KEYUP); !sent) return sent;
    held_.erase(key);
    return {};
  }

 private:
  Result<void> send(Key key, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key(key);
    input.ki.dwFlags = flags;
    // SendInput gives 0 when another thread's input blocked it or the desktop refused it.
    if (sender_(std::span<INPUT>(&input, 1)) != 1) {
      return fail(last_error_text("the key could not be sent"));
    }
    return {};
  }

  InputSender sender_;
  std::set<Key> held_;
};

class SendInputKeyboardFactory final : public KeyboardFactory {
 public:
  explicit SendInputKeyboardFactory(InputSender sender) : sender_(std::move(sender)) {}
  Result<std::unique_ptr<Keyboard>> create() override {
    return std::unique_ptr<Keyboard>(std::make_unique<SendInputKeyboard>(sender_));
  }

 private:
  InputSender sender_;
};

}  // namespace

WORD virtual_key(Key key) {
  switch (key) {
    case Key::Shift:
      return 0x10;
    case Key::Control:
      return 0x11;
    case Key::V:
      return 0x56;
  }
  return 0;
}

std::unique_ptr<KeyboardFactory> make_send_input_keyboard_factory(InputSender sender) {
  // Calling an empty std::function throws, so the desktop sender takes its place.
  if (!sender) sender = send_to_desktop;
  return std::make_unique<SendInputKeyboardFactory>(std::move(sender));
}

}  // namespace win32

std::unique_ptr<KeyboardFactory> make_keyboard_factory() {
  return win32::make_send_input_keyboard_factory();
}

}  // namespace larkscrib::platform
