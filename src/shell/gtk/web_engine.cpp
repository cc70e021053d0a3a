// The web engine module over WebKitGTK: one web context with the program's page origin, views
// that carry the page bridge, script evaluation.
#include "shell/gtk/web_engine.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace larkscrib::embedded {
extern const std::string_view bridge_script;
}

namespace larkscrib::shell {

namespace {

constexpr const char* kScheme = "larkscrib";
constexpr std::string_view kOrigin = "larkscrib://localhost/";
// The bridge is injected only into documents at these addresses.
constexpr const char* kOriginPattern = "larkscrib://localhost/*";
constexpr const char* kHandlerKey = "larkscrib-on-message";

using MessageHandler = std::function<void(std::string_view)>;

// What a view's page messages reach, until the view is detached.
struct Receiver {
  WebKitWebView* view = nullptr;
  MessageHandler handler;
};

std::string page_address(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return std::string(kOrigin) + (url.starts_with('/') ? url.substr(1) : url);
}

bool is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

// The engine's folder under the user's data or cache folder `base`, the user's alone: made 0700,
// and narrowed to 0700 when an earlier run left it open to others.
std::string private_folder(const char* base) {
  gchar* path = g_build_filename(base, "larkscrib", nullptr);
  std::string folder(path);
  g_free(path);
  g_mkdir_with_parents(folder.c_str(), 0700);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_uid == ::getuid() && (status.st_mode & 077) != 0)
      ::fchmod(fd, 0700);
    ::close(fd);
  }
  return folder;
}

// An address as the log shows it: a page may make up any address, so only its start is kept.
std::string address_for_log(const char* uri) {
  constexpr std::size_t kShown = 120;
  std::string_view address = uri ? uri : "";
  if (address.size() <= kShown) return std::string(address);
  return fmt::format("{}... ({} bytes)", address.substr(0, kShown), address.size());
}

// Windows show the program's own pages only: any other navigation, in the window or in a frame
// of it, and every new window are refused. Web addresses reach the browser through the shell's
// open command instead.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    spdlog::warn("refused a new window for {}", address_for_log(uri));
  } else if (is_own_page(uri)) {
    return FALSE;
  } else {
    spdlog::warn("refused navigation to {}", address_for_log(uri));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The bridge, preceded by the window's own label, runs in every page before its scripts.
std::string bridge_for(const std::string& label) {
  return fmt::format("Object.defineProperty(window, \"__LARKSCRIB_LABEL__\", {{ value: {} }});\n{}",
                     nlohmann::json(label).dump(-1, ' ', true), embedded::bridge_script);
}

void finish_request(WebKitURISchemeRequest* request, guint status, const std::string& mime,
                    const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only a document of the program's own origin is answered, should another one ever be shown.
void on_script_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                       gpointer) {
  auto* receiver = static_cast<Receiver*>(g_object_get_data(G_OBJECT(content), kHandlerKey));
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!receiver || !jsc_value_is_string(value)) return;
  if (!is_own_page(webkit_web_view_get_uri(receiver->view))) return;
  gchar* text = jsc_value_to_string(value);
  receiver->handler(text);
  g_free(text);
}

class WebKitEngine final : public WebEngine {
 public:
  // Software drawing and the document-viewer cache model keep the web process small.
  explicit WebKitEngine(const PageSource* pages) : pages_(pages) {
    // Overlay scroll bars show themselves when a scrolling page appears and fade out on a frame
    // timer, which keeps the web process drawing for seconds after every window opens; classic
    // ones are drawn once.
    g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
    // The engine keeps what pages store (and its HSTS list) under folders made private here.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", private_folder(g_get_user_data_dir()).c_str(),
        "base-cache-directory", private_folder(g_get_user_cache_dir()).c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        context_, kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<WebKitEngine*>(self)->serve(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    settings_ = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings_,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  ~WebKitEngine() override {
    g_object_unref(settings_);
    g_object_unref(context_);
  }

  GtkWidget* create_view(const std::string& label, bool transparent, bool focusable,
                         MessageHandler on_message) override {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const gchar* const own_pages[] = {kOriginPattern, nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_for(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    auto* receiver = new Receiver{nullptr, std::move(on_message)};
    g_object_set_data_full(G_OBJECT(content), kHandlerKey, receiver,
                           [](gpointer data) { delete static_cast<Receiver*>(data); });
    std::string signal = fmt::format("script-message-received::{}", kBridgeChannel);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(
        content, std::string(kBridgeChannel).c_str());

    // Views share one web process: each one after the first is related to a live one.
    GtkWidget* view;
    if (live_ == nullptr) {
      view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                     settings_, "user-content-manager", content, nullptr));
    } else {
      view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", live_, "settings",
                                     settings_, "user-content-manager", content, nullptr));
    }
    g_object_unref(content);
    receiver->view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    track(view);
    if (transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    gtk_widget_set_can_focus(view, focusable);
    return view;
  }

  void load(GtkWidget* view, const std::string& url) override {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_address(url).c_str());
  }

  void eval(GtkWidget* view, const std::string& script) override {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The answers travel as arguments of a function whose text never changes: the engine compiles
  // it once, where a script per answer left each one's compiled code in the web process.
  bool call_bridge(GtkWidget* view, std::uint64_t id, std::optional<bool> ok,
                   std::string_view json_text) override {
    std::string text(json_text);
    if (text.find('\0') != std::string::npos ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return false;
    }
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "id", "d", static_cast<double>(id));
    g_variant_dict_insert(&args, "text", "s", text.c_str());
    const char* body = "window.__LARKSCRIB_IPC__.callback(id, text);";
    if (ok) {
      // The engine takes numbers and strings as arguments, not booleans.
      g_variant_dict_insert(&args, "ok", "d", *ok ? 1.0 : 0.0);
      body = "window.__LARKSCRIB_IPC__.reply(id, ok === 1, text);";
    }
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), body, -1,
                                                   g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    return true;
  }

  void detach(GtkWidget* view) override {
    auto* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    g_object_set_data(G_OBJECT(content), kHandlerKey, nullptr);
  }

 private:
  void serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = (*pages_)(path ? path : "/");
    if (file) {
      finish_request(request, 200, file->mime_type, file->bytes);
    } else {
      finish_request(request, 404, "text/plain", file.error());
    }
  }

  // Remembers a live view for the next one to relate to.
  void track(GtkWidget* view) {
    views_.push_back(view);
    live_ = view;
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer self) {
                       auto* engine = static_cast<WebKitEngine*>(self);
                       std::erase(engine->views_, gone);
                       engine->live_ = engine->views_.empty() ? nullptr : engine->views_.back();
                     }),
                     this);
  }

  const PageSource* pages_;
  WebKitWebContext* context_;
  WebKitSettings* settings_;
  std::vector<GtkWidget*> views_;
  GtkWidget* live_ = nullptr;
};

}  // namespace

}  // namespace larkscrib::shell

extern "C" larkscrib::shell::WebEngine* larkscrib_make_web_engine(
    const larkscrib::shell::PageSource* pages) {
  return new larkscrib::shell::WebKitEngine(pages);
}
