// AppSettings from page and store JSON: whatever the text, reading it either fails with a
// message or gives a record that survives both of its written forms unchanged.
#include "settings/app_settings.h"

#include <cstdlib>

#include "common/bounded_json.h"
#include "fuzz_support.h"

using namespace larkscrib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = parse_bounded_json(fuzz::as_text(data, size));
  if (!value) return 0;
  auto settings = AppSettings::deserialize(*value);
  if (!settings) {
    if (settings.error().empty()) std::abort();
    return 0;
  }
  auto again = AppSettings::deserialize(settings->serialize());
  if (!again || *again != *settings) std::abort();
  if (auto text = settings->serialize_text()) {
    auto reread = AppSettings::deserialize(nlohmann::json::parse(*text));
    if (!reread || *reread != *settings) std::abort();
  }
  return 0;
}
