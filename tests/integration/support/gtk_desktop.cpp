// Kept apart from the tests: the X11 headers define macros that clash with GoogleTest's names.
#include "gtk_desktop.h"

// Xlib's own view of the connection (first, before Xlib.h): the range of ids the X server gave it.
#include <X11/Xlibint.h>
#include <gdk/gdkx.h>

namespace larkscrib::testing {

bool has_x_focus(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window) return false;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window)), &focus, &revert);
  return focus == GDK_WINDOW_XID(gdk_window);
}

// A window is this process's when its id lies in the range that the X server gave GTK's
// connection. (GDK's table of windows also holds other clients' windows that it has dealt with,
// whose ids a client connecting later may be given again.)
ClipboardOwner clipboard_owner() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const ::Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  if (owner == 0) return ClipboardOwner::kNobody;
  return (owner & ~display->resource_mask) == display->resource_base
             ? ClipboardOwner::kThisProcess
             : ClipboardOwner::kAnotherClient;
}

bool focus_widget(GtkWidget* window, GtkWidget* widget) {
  gtk_widget_show_all(window);
  // Asked right after the window's mapping, which the X server applies first.
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(widget);
  return serve_gtk_until([&] {
    return has_x_focus(window) && gtk_widget_has_focus(widget) && gtk_widget_get_mapped(window);
  });
}

}  // namespace larkscrib::testing
