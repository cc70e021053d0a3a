#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <cstring>
#include <mutex>
#include <string>

namespace larkscrib::platform::linux_impl {
namespace {

bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  const bool markup =
      g_list_find_custom(caps, "body-markup", [](gconstpointer cap, gconstpointer name) {
        return std::strcmp(static_cast<const char*>(cap), static_cast<const char*>(name));
      }) != nullptr;
  g_list_free_full(caps, g_free);
  return markup;
}

// The body as the server should show it: dictated text and backend errors may hold "<" and "&",
// which a server that reads markup would take for tags. The title is plain text for every server.
std::string body_for_server(std::string_view body) {
  if (!server_reads_body_markup()) return std::string(body);
  gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
  std::string text(escaped);
  g_free(escaped);
  return text;
}

// One notification, or the error that kept it from the daemon.
Result<void> show_once(std::string_view title, std::string_view body) {
  const std::string title_text(title), body_text = body_for_server(body);
  NotifyNotification* notification =
      notify_notification_new(title_text.c_str(), body_text.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};
  std::string message = error ? error->message : "the notification service refused it";
  if (error) g_error_free(error);
  return fail(message);
}

// libnotify keeps its state in the process, for one thread at a time.
std::mutex& libnotify_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Result<void> LibnotifyNotifier::show(std::string_view title, std::string_view body) {
  std::lock_guard lock(libnotify_mutex());
  if (!notify_is_initted()) notify_init("LarkScrib");
  if (auto shown = show_once(title, body); shown) return shown;
  // libnotify keeps addressing the daemon it reached first: once that daemon has gone, a new
  // one is found only after starting afresh.
  notify_uninit();
  notify_init("LarkScrib");
  return show_once(title, body);
}

}  // namespace larkscrib::platform::linux_impl

namespace larkscrib::platform {
std::unique_ptr<Notifier> make_notifier() {
  return std::make_unique<linux_impl::LibnotifyNotifier>();
}
}  // namespace larkscrib::platform
