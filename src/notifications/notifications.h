#pragma once
// Every notification of the program goes through `notify`, which never fails towards its caller.

#include <string_view>

#include "platform/notifier.h"

namespace larkscrib {

// Shows the notification; a refusal is dropped. Logs "notification: {title}" either way.
void notify(platform::Notifier& notifier, std::string_view title, std::string_view body);

// Notifies "LarkScrib" with the text, cut after 100 characters and then followed by "...".
void notify_transcription_preview(platform::Notifier& notifier, std::string_view text);

// Keeps the first notifier it is given; later calls change nothing.
void init_notifications(platform::Notifier& notifier);
// The notifier kept by init_notifications, or null before it ran.
platform::Notifier* notifications_notifier();

}  // namespace larkscrib
