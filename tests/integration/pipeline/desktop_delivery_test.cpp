// The delivery against the desktop: the GTK clipboard reached from the runtime and the blocking
// pool while GTK's loop runs on this thread, XTest keys into a focused GTK entry, and the
// focused window's title from the X11 hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <thread>

#include "fakes/fake_app.h"
#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"
#include "integration/support/gtk_desktop.h"
#include "startup/setup_app.h"
#include "paste/paste.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/xtest_keyboard.h"
#include "platform/recording_hooks.h"
#include "settings/settings_store.h"
#include "state_machine/recording_flows.h"
#include "state_machine/transcribe_and_deliver.h"
#include "tray/tray.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

using testing::serve_gtk_until;

// Runs whole deliveries, from a spawned coroutine to the text in a focused GTK entry or on the
// clipboard. The fixture wires a fake app to the real clipboard, keyboard and window hooks.
// `deliver` and `clipboard_text` start work off this thread and run GTK's loop here until the
// result is ready. Changes to `settings_` and the focus on a window must come before `deliver`,
// which copies the settings and may send keys to whatever has the focus.
class DesktopDelivery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  DesktopDelivery() {
    app_.use_clipboard(clipboard_);
    app_.use_keyboard(keyboard_);
    app_.manage(state_handle_);
    app_.manage(std::make_shared<RecordingServices>(
        with_program_links(app_, {.hooks = platform::make_recording_hooks()})));
    settings_.show_recording_overlay = false;
    settings_.auto_paste = true;
    settings_.completion_notification = false;
    EXPECT_TRUE(save_settings(app_.stores(), settings_).ok());
  }

  // This body runs before the members are destroyed, so the loop can still handle what the
  // window's end leaves pending. The 2 s bound stops a steady flow of events from holding up the
  // test's end.
  ~DesktopDelivery() override {
    if (window_) gtk_widget_destroy(window_);
    serve_gtk_until([] { return !g_main_context_pending(nullptr); }, 2s);
  }

  // A window with one text entry, titled `title`, that has the X server's keyboard focus.
  GtkWidget* focused_entry(const char* title) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window_), entry);
    EXPECT_TRUE(testing::focus_widget(window_, entry)) << "the entry never got the focus";
    return entry;
  }

  Result<void> deliver(std::string text) {
    // The coroutine shares ownership of the promise, so it can still set it after this function
    // has given up waiting.
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto future = done->get_future();
    // The lambda captures nothing, because its closure is gone after this statement, while
    // parameters live on in the coroutine's frame. `app` is a reference, so the fixture must
    // outlive the task.
    app_.runtime().spawn([](App& app, AppState state, AppSettings settings, std::string text,
                            std::shared_ptr<std::promise<Result<void>>> done) -> Task<> {
      Task<Result<void>> delivering =
          deliver_transcription(app, state, {settings, std::move(text)});
      done->set_value(co_await std::move(delivering));
    }(app_, state_, settings_, std::move(text), done));
    // A zero wait only polls the future, so the loop keeps turning; blocking here would leave the
    // delivery's clipboard calls unanswered.
    if (!serve_gtk_until([&] { return future.wait_for(0s) == std::future_status::ready; })) {
      return fail("the delivery did not end");
    }
    return future.get();
  }

  // What the clipboard holds, read from the pool as the delivery reads it.
  std::string clipboard_text() {
    auto read = std::async(std::launch::async, [this] { return clipboard_.read_text(); });
    serve_gtk_until([&] { return read.wait_for(0s) == std::future_status::ready; });
    auto text = read.get();
    return text ? *text : "";
  }

  testing::TempFolder dir_;
  fakes::LogCapture log_;
  platform::GlibMainLoop loop_;  // the test thread is the main thread
  platform::linux_impl::GtkClipboard clipboard_{loop_};
  platform::linux_impl::XTestKeyboardFactory keyboard_;
  std::shared_ptr<AppState> state_handle_ = std::make_shared<AppState>();
  AppState& state_ = *state_handle_;
  AppSettings settings_ = AppSettings::defaults();
  GtkWidget* window_ = nullptr;
  // Declared last and so destroyed first, while the clipboard, keyboard and state registered with
  // it still exist.
  fakes::FakeApp app_{dir_.path()};
};

TEST_F(DesktopDelivery, PastesIntoTheFocusedWindowAndRestoresTheClipboard) {
  auto set_before = std::async(std::launch::async,
                               [this] { return set_clipboard_text(clipboard_, "earlier copy"); });
  ASSERT_TRUE(
      serve_gtk_until([&] { return set_before.wait_for(0s) == std::future_status::ready; }));
  ASSERT_TRUE(set_before.get().ok());
  GtkWidget* entry = focused_entry("Paste target \xC3\xA9");

  auto delivered = deliver("hello from the desktop");
  ASSERT_TRUE(delivered.ok()) << delivered.error();
  // The entry takes in the text only as the loop handles its events, so the end of the delivery
  // alone does not prove that it has arrived.
  ASSERT_TRUE(serve_gtk_until([&] {
    return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "hello from the desktop";
  })) << "entry holds: "
      << gtk_entry_get_text(GTK_ENTRY(entry));
  EXPECT_EQ(clipboard_text(), "earlier copy");
  EXPECT_THAT(log_.text(), HasSubstr("info pasting to: Paste target \xC3\xA9"));
}

TEST_F(DesktopDelivery, WithoutAutoPasteTheTextStaysOnTheClipboard) {
  // The store still holds the constructor's `true`; only the copy that `deliver` passes on carries
  // this change.
  settings_.auto_paste = false;
  ASSERT_TRUE(deliver("kept on the clipboard").ok());
  EXPECT_EQ(clipboard_text(), "kept on the clipboard");
}

}  // namespace
}  // namespace larkscrib
