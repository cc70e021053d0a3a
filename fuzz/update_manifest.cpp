// What an update endpoint answers: a manifest is read or refused, and the version it offers
// compares with the running one or is refused too.
#include <cstdlib>

#include "fuzz_support.h"
#include "update/manifest.h"

using namespace larkscrib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const update::Platform platform{"linux", "x86_64"};
  auto release = update::parse_manifest(fuzz::as_text(data, size), platform);
  if (!release) return 0;
  auto newer = update::compare_versions(release->version, "0.2.9");
  auto older = update::compare_versions("0.2.9", release->version);
  if (newer.ok() != older.ok()) std::abort();
  if (newer && (*newer > 0) != (*older < 0)) std::abort();  // precedence is antisymmetric
  (void)update::is_https(release->url);
  return 0;
}
