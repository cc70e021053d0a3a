#include "notifications/notifications.h"

#include <spdlog/spdlog.h>

#include <string>

#include "common/utf8.h"

namespace larkscrib {
namespace {
constexpr std::size_t kPreviewLength = 100;
}

void notify(platform::Notifier& notifier, std::string_view title, std::string_view body) {
  (void)notifier.show(title, body);
  spdlog::info("notification: {}", title);
}

void notify_transcription_preview(platform::Notifier& notifier, std::string_view text) {
  std::string body(utf8::take_scalars(text, kPreviewLength));
  if (body.size() < text.size()) body += "...";
  notify(notifier, "LarkScrib", body);
}

}  // namespace larkscrib
