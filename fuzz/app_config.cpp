// The strict readers of the embedded configuration texts: any text is read or refused with a
// message that names the file.
#include "app_config/app_config.h"

#include <cstdlib>

#include "app_config/default_settings.h"
#include "fuzz_support.h"

using namespace larkscrib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  if (auto config = parse_app_config(text); !config) {
    if (!config.error().starts_with("app.config.json is invalid: ")) std::abort();
  }
  if (auto defaults = parse_default_settings(text); !defaults) {
    if (!defaults.error().starts_with("defaults.json is invalid: ")) std::abort();
  }
  return 0;
}
