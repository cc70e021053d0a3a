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

}  // namespace

Result<void> LibnotifyNotifier::show(std::string_view title, std::string_view body) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { notify_init("LarkScrib"); });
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

}  // namespace larkscrib::platform::linux_impl

namespace larkscrib::platform {
std::unique_ptr<Notifier> make_notifier() {
  return std::make_unique<linux_impl::LibnotifyNotifier>();
}
}  // namespace larkscrib::platform
