/*
 * Sends key events to the X server and runs the GLib main loop on the calling thread while a test
 * waits for their effect. OtherClient and the lock query open display connections of their own,
 * apart from the program's.
 */
#include "x11_desktop.h"

#include <X11/XKBlib.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace larkscrib::testing {

bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Does not block, so `done` and the deadline are checked again even when no event arrives.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return done();
}

OtherClient::OtherClient() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("no X display");
}

OtherClient::~OtherClient() { XCloseDisplay(display_); }

namespace {
// Xlib error handlers are process-wide and take no user data, hence a global flag.
bool refused = false;
int note_refusal(Display*, XErrorEvent*) {
  refused = true;
  return 0;
}
}  // namespace

bool OtherClient::grab(unsigned long keysym, unsigned modifiers) {
  refused = false;
  auto previous = XSetErrorHandler(note_refusal);
  XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_),
           False, GrabModeAsync, GrabModeAsync);
  // Errors arrive asynchronously; the sync brings a refusal in before the previous handler
  // returns.
  XSync(display_, False);
  XSetErrorHandler(previous);
  return !refused;
}

void OtherClient::ungrab(unsigned long keysym, unsigned modifiers) {
  XUngrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_));
  XSync(display_, False);
}

// The key toggles, so this assumes the lock is off beforehand.
LockKeyOn::LockKeyOn(std::string key) : key_(std::move(key)) { xdotool("key " + key_); }

LockKeyOn::~LockKeyOn() { xdotool("key " + key_); }

unsigned LockKeyOn::locked_modifiers() {
  Display* display = XOpenDisplay(nullptr);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  XCloseDisplay(display);
  return state.locked_mods;
}

}  // namespace larkscrib::testing
