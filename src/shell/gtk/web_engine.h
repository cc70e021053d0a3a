#pragma once
// The web engine as the GTK shell sees it. It lives in a module of its own that the shell loads
// with its first window, so a program idle in the tray neither links nor starts WebKitGTK.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace larkscrib::shell {

class WebEngine {
 public:
  virtual ~WebEngine() = default;

  // A web view that runs the page bridge for the window `label` before any page script and
  // hands every page message to `on_message` (until `detach`). All views share one web process.
  virtual GtkWidget* create_view(const std::string& label, bool transparent, bool focusable,
                                 std::function<void(std::string_view)> on_message) = 0;
  // Loads an address of the program's page origin, such as "index.html#settings".
  virtual void load(GtkWidget* view, const std::string& url) = 0;
  virtual void eval(GtkWidget* view, const std::string& script) = 0;
  // Settles page call `id`, or runs page callback `id` when `ok` is empty. False when the text
  // cannot travel as an argument (not UTF-8, or holding NUL): nothing was sent.
  virtual bool call_bridge(GtkWidget* view, std::uint64_t id, std::optional<bool> ok,
                           std::string_view json_text) = 0;
  // Stops delivering the view's page messages.
  virtual void detach(GtkWidget* view) = 0;
};

}  // namespace larkscrib::shell

// The module's one entry: an engine serving the program's page origin from `pages`, which
// outlives it.
extern "C" larkscrib::shell::WebEngine* larkscrib_make_web_engine(
    const larkscrib::shell::PageSource* pages);
