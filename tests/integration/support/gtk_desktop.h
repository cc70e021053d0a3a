#pragma once
// For tests whose thread is GTK's main thread on the headless X server: serving the loop until
// something has happened, and the X server's keyboard focus, which decides where keys go.

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace larkscrib::testing {

// Iterates GTK's loop on this thread until `done` holds; false when it still does not after
// `limit`, a guard against a hang far beyond any loaded machine's time.
template <class Done>
bool serve_gtk_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// Whether the X server has given the shown top-level `window` the keyboard focus. Asked over
// GTK's own connection, so the answer reflects every request GTK sent before it.
bool has_x_focus(GtkWidget* window);

// Who owns the CLIPBOARD selection as the X server answers now: nobody, a window of this
// process's GTK, or another client.
enum class ClipboardOwner { kNobody, kThisProcess, kAnotherClient };
ClipboardOwner clipboard_owner();

// Shows `window`, gives it the keyboard focus (no window manager runs to do it) and `widget`
// the window's focus, and waits until the X server and GTK have both applied it: from then on
// keys that XTest sends reach `widget`.
bool focus_widget(GtkWidget* window, GtkWidget* widget);

}  // namespace larkscrib::testing
