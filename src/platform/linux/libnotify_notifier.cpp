#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

namespace larkscrib::platform::linux_impl {

Result<void> LibnotifyNotifier::show(std::string_view title, std::string_view body) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { notify_init("LarkScrib"); });
  const std::string title_text(title), body_text(body);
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
