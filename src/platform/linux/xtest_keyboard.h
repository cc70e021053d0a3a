#pragma once

#include "platform/keyboard.h"

namespace larkscrib::platform::linux_impl {

// Simulated keys through the XTest extension, each simulator on its own X connection.
class XTestKeyboardFactory final : public KeyboardFactory {
 public:
  Result<std::unique_ptr<Keyboard>> create() override;
};

}  // namespace larkscrib::platform::linux_impl
