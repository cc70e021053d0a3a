#include "shell/gtk/gtk_shell.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/linux/glib_main_loop.h"
#include "platform/linux/x11_display_loss.h"
#include "platform/linux/x11_grab_focus.h"
#include "shell/gtk/web_engine.h"

namespace larkscrib::shell {

namespace {

// The web engine module: beside the program when installed, else where the build put it.
std::vector<std::string> web_engine_candidates() {
  std::error_code ignored;
  auto beside = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() /
                "liblarkscrib_web_engine.so";
  return {beside.string(), LARKSCRIB_WEB_ENGINE_MODULE};
}

Result<WebEngine*> load_web_engine(const PageSource* pages) {
  std::string errors;
  for (const auto& path : web_engine_candidates()) {
    // Never unloaded: GObject types registered by the engine stay alive with the process.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
      errors += fmt::format("{}{}", errors.empty() ? "" : "; ", dlerror());
      continue;
    }
    auto make = reinterpret_cast<decltype(&larkscrib_make_web_engine)>(
        dlsym(module, "larkscrib_make_web_engine"));
    if (!make) return fail(fmt::format("cannot load the web engine: {}", dlerror()));
    return make(pages);
  }
  return fail(fmt::format("cannot load the web engine: {}", errors));
}

}  // namespace

class GtkShell final : public Shell {
 public:
  // SIGTERM (the session ending) and SIGINT end the event loop like "quit": the program then
  // shuts down in order and exits 0. GLib takes the signal and reports it from the loop.
  explicit GtkShell(PageSource pages) : pages_(std::move(pages)) {
    signal_sources_.push_back(g_unix_signal_add(SIGTERM, &GtkShell::on_signal<SIGTERM>, this));
    signal_sources_.push_back(g_unix_signal_add(SIGINT, &GtkShell::on_signal<SIGINT>, this));
  }

  ~GtkShell() override {
    for (guint source : signal_sources_) g_source_remove(source);
    for (auto& [label, window] : windows_) {
      release(window);
      gtk_widget_destroy(window.widget);
    }
    if (loop_) g_main_loop_unref(loop_);
    delete engine_;
  }

  platform::MainLoop& main_loop() override { return main_loop_; }

 protected:
  Result<void> build_window_impl(const WindowOptions& options) override;

  Result<void> show_window_impl(const std::string& label) override {
    gtk_widget_show(windows_.at(label).widget);
    return {};
  }

  Result<void> hide_window_impl(const std::string& label) override {
    gtk_widget_hide(windows_.at(label).widget);
    return {};
  }

  Result<void> focus_window_impl(const std::string& label) override {
    auto& window = windows_.at(label);
    gtk_window_present(GTK_WINDOW(window.widget));
    gtk_widget_grab_focus(window.view);
    return {};
  }

  void close_window_impl(const std::string& label) override {
    gtk_widget_destroy(windows_.at(label).widget);
  }

  Result<std::optional<Monitor>> primary_monitor_impl() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return std::optional<Monitor>{};
    GdkRectangle logical;
    gdk_monitor_get_geometry(monitor, &logical);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return std::optional<Monitor>{
        Monitor{logical.width * scale, logical.height * scale, static_cast<double>(scale)}};
  }

  void set_window_icon_impl(int width, int height, std::span<const std::uint8_t> rgba) override {
    // The pixels are constant data of the program: referenced, not copied.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width,
                                               height, width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  void eval_script_impl(const std::string& label, std::string script) override {
    auto window = windows_.find(label);
    if (window == windows_.end()) return;
    engine_->eval(window->second.view, script);
  }

  void reply_impl(const std::string& label, std::uint64_t id, bool ok,
                  std::string_view json_text) override {
    auto window = windows_.find(label);
    if (window == windows_.end()) return;
    // Text the engine cannot pass as an argument goes as a script literal.
    if (!engine_->call_bridge(window->second.view, id, ok, json_text)) {
      Shell::reply_impl(label, id, ok, json_text);
    }
  }

  void callback_impl(const std::string& label, std::uint64_t handler,
                     std::string_view json_text) override {
    auto window = windows_.find(label);
    if (window == windows_.end()) return;
    if (!engine_->call_bridge(window->second.view, handler, std::nullopt, json_text)) {
      Shell::callback_impl(label, handler, json_text);
    }
  }

  int run_impl() override {
    if (exit_code_) return *exit_code_;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    return exit_code_.value_or(0);
  }

  void exit_impl(int code) override {
    if (!exit_code_) exit_code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  }

 private:
  template <int Signal>
  static gboolean on_signal(gpointer self) {
    spdlog::info("{} received: shutting down", Signal == SIGTERM ? "SIGTERM" : "SIGINT");
    static_cast<GtkShell*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
  }

  // What the GTK callbacks of one window are given.
  struct Binding {
    GtkShell* shell;
    std::string label;
  };
  struct Window {
    GtkWidget* widget;
    GtkWidget* view;
    Binding* binding;
  };

  // By value: the label may live in the binding that forgetting deletes.
  void forget(std::string label);
  void release(Window& window);

  PageSource pages_;
  platform::GlibMainLoop main_loop_;  // built on GTK's thread, with the shell
  std::map<std::string, Window> windows_;
  WebEngine* engine_ = nullptr;  // loaded with the first window
  GMainLoop* loop_ = nullptr;
  std::optional<int> exit_code_;
  std::vector<guint> signal_sources_;
};

Result<void> GtkShell::build_window_impl(const WindowOptions& options) {
  if (!engine_) {
    auto loaded = load_web_engine(&pages_);
    if (!loaded) return fail(loaded.error());
    engine_ = *loaded;
  }
  auto* binding = new Binding{this, options.label};
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* view = engine_->create_view(
      options.label, options.transparent, options.focused, [binding](std::string_view text) {
        binding->shell->receive_page_message(binding->label, text);
      });

  gtk_window_set_title(window, options.title.c_str());
  auto width = static_cast<int>(options.width), height = static_cast<int>(options.height);
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_resizable(window, options.resizable);
  if (!options.resizable) gtk_widget_set_size_request(view, width, height);
  gtk_window_set_decorated(window, options.decorated);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  // `shadow`: on X11 only client-side decorations draw a shadow, and GTK adds none to an
  // undecorated window, so there is nothing to turn off.
  if (!options.focused) {
    // Never takes the keyboard focus from the window the user is typing in.
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
  }
  if (options.position) {
    gtk_window_move(window, static_cast<int>(options.position->x),
                    static_cast<int>(options.position->y));
  }
  if (options.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
    if (rgba) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  gtk_container_add(GTK_CONTAINER(widget), view);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* binding = static_cast<Binding*>(data);
                     binding->shell->forget(binding->label);
                   }),
                   binding);
  windows_[options.label] = Window{widget, view, binding};
  engine_->load(view, options.url);
  gtk_widget_show(view);
  if (options.visible) {
    gtk_widget_show(widget);
    if (options.focused) {
      gtk_window_present(window);
      gtk_widget_grab_focus(view);
    }
  }
  return {};
}

void GtkShell::forget(std::string label) {
  auto window = windows_.find(label);
  if (window == windows_.end()) return;
  release(window->second);
  windows_.erase(window);
  window_destroyed(label);
}

// Cuts the window's callbacks loose from the binding before it goes.
void GtkShell::release(Window& window) {
  g_signal_handlers_disconnect_by_data(window.widget, window.binding);
  engine_->detach(window.view);
  delete window.binding;
  window.binding = nullptr;
}

Result<std::unique_ptr<Shell>> make_gtk_shell(PageSource pages) {
  // Pages are drawn in software: without the DMA-BUF renderer neither process loads Mesa and
  // its LLVM (about 60 MiB of a window's memory). Set while no other thread can read the
  // environment; the web processes inherit it. A value given by the user is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // Nothing here draws with OpenGL, yet GDK on X11 opens it with the display to choose visuals,
  // which loads Mesa and its LLVM into a program idle in the tray (about 18 MiB of PSS).
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    // Said plainly: started outside a graphical session, this is the one line the user sees.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
      return fail(
          "cannot open the display: DISPLAY is not set, and LarkScrib needs a graphical "
          "session (X11, or Wayland with XWayland)");
    return fail(fmt::format("cannot open the display {}", display));
  }
  platform::linux_impl::log_display_loss();
  platform::linux_impl::hide_focus_changes_of_grabs();
  return std::unique_ptr<Shell>(new GtkShell(std::move(pages)));
}

}  // namespace larkscrib::shell
