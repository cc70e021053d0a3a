/*
 * Installs a GDK event filter that drops focus events caused by keyboard grabs and rewrites those
 * made during a grab as normal ones. The setup function finds the opcode of the input extension,
 * which the filter then uses to recognise XI2 events; core focus events need no such lookup.
 */
#include "platform/linux/x11_grab_focus.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace larkscrib::platform::linux_impl {
namespace {

int input_opcode = -1;  // of the X input extension, whose events carry the focus with XI2

// The toolkit reads core focus events, or their XI2 form when it uses that: both are handled.
GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type == FocusIn || event->type == FocusOut) {
    int& mode = event->xfocus.mode;
    if (mode == NotifyGrab || mode == NotifyUngrab) return GDK_FILTER_REMOVE;
    // The reference writes into the event itself, which the toolkit goes on to read after the
    // filter.
    if (mode == NotifyWhileGrabbed) mode = NotifyNormal;
    return GDK_FILTER_CONTINUE;
  }
  if (event->type != GenericEvent || event->xcookie.extension != input_opcode ||
      event->xcookie.data == nullptr) {
    return GDK_FILTER_CONTINUE;
  }
  if (event->xcookie.evtype != XI_FocusIn && event->xcookie.evtype != XI_FocusOut) {
    return GDK_FILTER_CONTINUE;
  }
  int& mode = static_cast<XIFocusInEvent*>(event->xcookie.data)->mode;
  switch (mode) {
    case XINotifyGrab:
    case XINotifyUngrab:
    case XINotifyPassiveGrab:
    case XINotifyPassiveUngrab:
      return GDK_FILTER_REMOVE;
    case XINotifyWhileGrabbed:
      mode = XINotifyNormal;
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void hide_focus_changes_of_grabs() {
  GdkDisplay* display = gdk_display_get_default();
  // Under another GDK backend, such as Wayland, there are no X events to filter.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  int event_base = 0, error_base = 0;
  if (!XQueryExtension(gdk_x11_display_get_xdisplay(display), "XInputExtension", &input_opcode,
                       &event_base, &error_base)) {
    // No extension has opcode -1, so the filter then handles core events alone.
    input_opcode = -1;
  }
  // A null window makes the filter see the events of all windows.
  gdk_window_add_filter(nullptr, on_event, nullptr);
}

}  // namespace larkscrib::platform::linux_impl
