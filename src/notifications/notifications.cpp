#include "notifications/notifications.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <string>

#include "common/utf8.h"
#include "shell/app.h"

namespace larkscrib {
namespace {
constexpr std::size_t kPreviewLength = 100;
std::atomic<App*> startup_app{nullptr};
}  // namespace

void notify(App& app, std::string_view title, std::string_view body) {
  notify(app.notifier(), title, body);
}

void notify_transcription_preview(App& app, std::string_view text) {
  notify_transcription_preview(app.notifier(), text);
}

void init_notifications(App& app) {
  App* empty = nullptr;
  startup_app.compare_exchange_strong(empty, &app);
}

App* notifications_app() { return startup_app.load(); }

// A notification that cannot be shown (the daemon gone) is not the caller's failure, but the
// log says why it never appeared.
void notify(platform::Notifier& notifier, std::string_view title, std::string_view body) {
  if (auto shown = notifier.show(title, body); !shown)
    spdlog::warn("notification not shown: {}", shown.error());
  spdlog::info("notification: {}", title);
}

void notify_transcription_preview(platform::Notifier& notifier, std::string_view text) {
  std::string body(utf8::take_scalars(text, kPreviewLength));
  if (body.size() < text.size()) body += "...";
  notify(notifier, "LarkScrib", body);
}

}  // namespace larkscrib
