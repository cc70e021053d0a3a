#include "shell/gtk/gtk_shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <map>
#include <thread>

namespace larkscrib::embedded {
extern const std::string_view bridge_script;
}

namespace larkscrib::shell {

namespace {

constexpr const char* kScheme = "larkscrib";
constexpr std::string_view kOrigin = "larkscrib://localhost/";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

std::string page_address(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return std::string(kOrigin) + (url.starts_with('/') ? url.substr(1) : url);
}

// The bridge, preceded by the window's own label, runs in every page before its scripts.
std::string bridge_for(const std::string& label) {
  return fmt::format("Object.defineProperty(window, \"__LARKSCRIB_LABEL__\", {{ value: {} }});\n{}",
                     nlohmann::json(label).dump(-1, ' ', true), embedded::bridge_script);
}

void finish_request(WebKitURISchemeRequest* request, guint status, const std::string& mime,
                    const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

class GtkShell final : public Shell {
 public:
  explicit GtkShell(PageSource pages)
      : pages_(std::move(pages)), main_thread_(std::this_thread::get_id()) {}

  ~GtkShell() override {
    for (auto& [label, window] : windows_) {
      release(window);
      gtk_widget_destroy(window.widget);
    }
    if (loop_) g_main_loop_unref(loop_);
    if (settings_) g_object_unref(settings_);
    if (context_) g_object_unref(context_);
  }

 protected:
  bool on_main_thread_impl() const override { return std::this_thread::get_id() == main_thread_; }

  // An idle source always queues; g_main_context_invoke would run the work on the calling
  // thread whenever the main loop is not yet running.
  void post_impl(std::function<void()> work) override {
    auto* boxed = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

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
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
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
    webkit_web_view_evaluate_javascript(window->second.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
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
  // What the GTK callbacks of one window are given.
  struct Binding {
    GtkShell* shell;
    std::string label;
  };
  struct Window {
    GtkWidget* widget;
    WebKitWebView* view;
    Binding* binding;
  };

  WebKitWebContext* web_context();
  WebKitWebView* new_web_view(const std::string& label, Binding* binding);
  void serve(WebKitURISchemeRequest* request);
  void forget(const std::string& label);
  void release(Window& window);

  PageSource pages_;
  std::thread::id main_thread_;
  std::map<std::string, Window> windows_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::optional<int> exit_code_;
};

// One web context for every window, created with the first one. Software rendering and the
// document-viewer cache model keep a window's web process small.
WebKitWebContext* GtkShell::web_context() {
  if (context_) return context_;
  context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      context_, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->serve(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  settings_ = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings_,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return context_;
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = pages_ ? pages_(path ? path : "/") : Result<PageFile>(fail("no pages"));
  if (file) {
    finish_request(request, 200, file->mime_type, file->bytes);
  } else {
    finish_request(request, 404, "text/plain", file.error());
  }
}

WebKitWebView* GtkShell::new_web_view(const std::string& label, Binding* binding) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge_for(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  std::string signal = fmt::format("script-message-received::{}", kBridgeChannel);
  g_signal_connect(
      content, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* binding = static_cast<Binding*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        binding->shell->receive_page_message(binding->label, text);
        g_free(text);
      }),
      binding);
  webkit_user_content_manager_register_script_message_handler(content,
                                                              std::string(kBridgeChannel).c_str());
  // Windows share one web process: a related view joins the process of a live one.
  GObject* view;
  if (windows_.empty()) {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "settings",
                                 settings_, "user-content-manager", content, nullptr));
  } else {
    view =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", windows_.begin()->second.view,
                              "settings", settings_, "user-content-manager", content, nullptr));
  }
  g_object_unref(content);
  return WEBKIT_WEB_VIEW(view);
}

Result<void> GtkShell::build_window_impl(const WindowOptions& options) {
  auto* binding = new Binding{this, options.label};
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  WebKitWebView* view = new_web_view(options.label, binding);

  gtk_window_set_title(window, options.title.c_str());
  auto width = static_cast<int>(options.width), height = static_cast<int>(options.height);
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_resizable(window, options.resizable);
  if (!options.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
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
    gtk_widget_set_can_focus(GTK_WIDGET(view), FALSE);
  }
  if (options.position) {
    gtk_window_move(window, static_cast<int>(options.position->x),
                    static_cast<int>(options.position->y));
  }
  if (options.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
    if (rgba) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* binding = static_cast<Binding*>(data);
                     binding->shell->forget(binding->label);
                   }),
                   binding);
  windows_[options.label] = Window{widget, view, binding};
  webkit_web_view_load_uri(view, page_address(options.url).c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (options.visible) {
    gtk_widget_show(widget);
    if (options.focused) {
      gtk_window_present(window);
      gtk_widget_grab_focus(GTK_WIDGET(view));
    }
  }
  return {};
}

void GtkShell::forget(const std::string& label) {
  auto window = windows_.find(label);
  if (window == windows_.end()) return;
  release(window->second);
  windows_.erase(window);
  window_destroyed(label);
}

// Cuts the window's callbacks loose from the binding before it goes.
void GtkShell::release(Window& window) {
  g_signal_handlers_disconnect_by_data(window.widget, window.binding);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window.view),
                                       window.binding);
  delete window.binding;
  window.binding = nullptr;
}

Result<std::unique_ptr<Shell>> make_gtk_shell(PageSource pages) {
  // Pages are drawn in software: without the DMA-BUF renderer neither process loads Mesa and
  // its LLVM (about 60 MiB of a window's memory). Set while no other thread can read the
  // environment; the web processes inherit it. A value given by the user is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  return std::unique_ptr<Shell>(new GtkShell(std::move(pages)));
}

}  // namespace larkscrib::shell
