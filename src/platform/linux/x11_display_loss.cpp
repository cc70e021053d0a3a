#include "platform/linux/x11_display_loss.h"

#include <X11/Xlib.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace larkscrib::platform::linux_impl {
namespace {

XIOErrorHandler toolkit_handler = nullptr;

// Xlib calls this for every connection once the server is unreachable; it must not return.
int on_display_lost(Display* display) {
  const int error = errno;
  spdlog::error("lost the connection to the X display {} ({}); exiting",
                display ? DisplayString(display) : "", std::strerror(error));
  spdlog::default_logger()->flush();
  errno = error;
  if (toolkit_handler) toolkit_handler(display);
  std::_Exit(1);
}

}  // namespace

void log_display_loss() {
  XIOErrorHandler previous = XSetIOErrorHandler(&on_display_lost);
  if (previous != &on_display_lost) toolkit_handler = previous;
}

}  // namespace larkscrib::platform::linux_impl
