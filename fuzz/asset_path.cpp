// Request paths of the page origin against the embedded pages: any path is served from the
// table or refused with "asset not found", and never reaches past it.
#include <cstdlib>

#include "fuzz_support.h"
#include "shell/assets.h"

using namespace larkscrib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::AssetTable table = shell::embedded_asset_table();
  auto served = table.serve(fuzz::as_text(data, size));
  if (!served) {
    if (!served.error().starts_with("asset not found: ")) std::abort();
    return 0;
  }
  if (served->mime_type.empty()) std::abort();
  return 0;
}
