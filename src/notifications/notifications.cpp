#include "notifications/notifications.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <string>

#include "common/utf8.h"

namespace larkscrib {
namespace {
constexpr std::size_t kPreviewLength = 100;
std::atomic<platform::Notifier*> startup_notifier{nullptr};
}  // namespace

void init_notifications(platform::Notifier& notifier) {
  platform::Notifier* empty = nullptr;
  startup_notifier.compare_exchange_strong(empty, &notifier);
}

platform::Notifier* notifications_notifier() { return startup_notifier.load(); }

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
