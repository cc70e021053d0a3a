// Shortcut texts from the settings: a text that parses has a canonical form that parses back
// to the same shortcut.
#include "hotkey/shortcut.h"

#include <cstdlib>

#include "fuzz_support.h"

using namespace larkscrib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto shortcut = hotkey::parse_shortcut(fuzz::as_text(data, size));
  if (!shortcut) return 0;
  auto again = hotkey::parse_shortcut(hotkey::to_string(*shortcut));
  if (!again || *again != *shortcut) std::abort();
  return 0;
}
