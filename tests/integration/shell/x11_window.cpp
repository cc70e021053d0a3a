// Kept apart from the tests: the X11 headers define macros that clash with GoogleTest's names.
#include "x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace larkscrib::testing {

// Takes one snapshot over a connection of its own, so a helper thread can poll it beside the
// toolkit's connection. A title that matches nothing yields just `found: false`; if several
// windows share it, later ones overwrite the facts of earlier ones.
nlohmann::json x11_window_facts(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {{"error", "no display"}};
  nlohmann::json facts{{"found", false}};
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  // Lists direct children of the root only: a window that a window manager has put inside a frame
  // is not among them.
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count; ++i) {
    char* name = nullptr;
    bool match = XFetchName(display, children[i], &name) && name && title == name;
    if (name) XFree(name);
    if (!match) continue;
    facts["found"] = true;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::vector<std::string> states;
    // Reads at most 64 atoms; without the property `data` stays null and `states` is empty.
    if (XGetWindowProperty(display, children[i], XInternAtom(display, "_NET_WM_STATE", False), 0,
                           64, False, XA_ATOM, &type, &format, &items, &after, &data) == Success &&
        data) {
      for (unsigned long k = 0; k < items; ++k) {
        // Xlib hands out 32-bit property items as C longs, the size of an Atom.
        char* atom = XGetAtomName(display, reinterpret_cast<Atom*>(data)[k]);
        states.emplace_back(atom);
        XFree(atom);
      }
      XFree(data);
    }
    facts["states"] = states;
    if (XWMHints* hints = XGetWMHints(display, children[i])) {
      // False also when the hints leave the input field unset.
      facts["takes_input"] = (hints->flags & InputHint) != 0 && hints->input;
      XFree(hints);
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes)) {
      facts["depth"] = attributes.depth;
      facts["viewable"] = attributes.map_state == IsViewable;
    }
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return facts;
}

}  // namespace larkscrib::testing
