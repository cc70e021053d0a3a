// Messages on the single-instance socket: any line is read or dropped, and a launch read from
// one is sent on unchanged.
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/single_instance.h"

using namespace larkscrib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto launch = platform::read_launch(fuzz::as_text(data, size));
  if (!launch) return 0;
  auto again = platform::read_launch(platform::launch_message(*launch));
  if (!again || again->args != launch->args || again->cwd != launch->cwd) std::abort();
  return 0;
}
