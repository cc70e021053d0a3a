#pragma once
// Every notification of the program goes through `notify`, which never fails towards its caller.

#include <string_view>

#include "platform/notifier.h"

namespace larkscrib {

// Shows the notification; a refusal is dropped. Logs "notification: {title}" either way.
void notify(platform::Notifier& notifier, std::string_view title, std::string_view body);

// Notifies "LarkScrib" with the text, cut after 100 characters and then followed by "...".
void notify_transcription_preview(platform::Notifier& notifier, std::string_view text);

}  // namespace larkscrib
