#pragma once
// What happens when the X server goes away under the program.

namespace larkscrib::platform::linux_impl {

// From now on a lost X connection is logged as an ERROR naming the display and the system's
// reason before the toolkit ends the process with code 1: nothing can be drawn or grabbed
// without it, and the toolkit cannot go on. Call once, after the toolkit has opened the display.
void log_display_loss();

}  // namespace larkscrib::platform::linux_impl
