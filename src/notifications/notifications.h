#pragma once
// Every notification of the program goes through `notify`, which never fails towards its caller.

#include <string_view>

#include "platform/notifier.h"

namespace larkscrib {

class App;

// Shows the notification through the shell's notification plug-in; a refusal is dropped. Logs
// "notification: {title}" either way.
void notify(App& app, std::string_view title, std::string_view body);
void notify(platform::Notifier& notifier, std::string_view title, std::string_view body);

// Notifies "LarkScrib" with the text, cut after 100 characters and then followed by "...".
void notify_transcription_preview(App& app, std::string_view text);
void notify_transcription_preview(platform::Notifier& notifier, std::string_view text);

// Keeps the first application handle it is given; later calls change nothing.
void init_notifications(App& app);
// The handle kept by init_notifications, or null before it ran.
App* notifications_app();

}  // namespace larkscrib
