/*
 * Drives deliver_transcription over a fake app and checks what it leaves behind on the clipboard,
 * the keyboard, the history and the recording state. The text goes to the clipboard first; with
 * auto_paste and a target window the Ctrl+V keys follow and the earlier content is put back. A
 * successful delivery ends in Idle with the cancel key released, so the fixture starts each test
 * in Transcribing with Escape registered. Tests that need an overlap hold the fake keyboard at a
 * gate, wait until held() shows the expected count, and only then interfere and open it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/block_on.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/fake_recording_hooks.h"
#include "fakes/gate.h"
#ifndef _WIN32
#include "fakes/file_mode.h"
#endif
#include "fakes/log_capture.h"
#include "fakes/recording_state.h"
#include "fakes/temp_folder.h"
#include "history/history_db.h"
#include "hotkey/hotkey.h"
#include "hotkey/shortcut.h"
#include "paste/paste.h"
#include "settings/settings_store.h"
#include "startup/setup_app.h"
#include "state_machine/recording_flows.h"
#include "state_machine/transcribe_and_deliver.h"

namespace larkscrib {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Kind = RecordingState::Kind;

const std::vector<std::string> kCtrlV = {"press Control", "press V", "release V",
                                         "release Control"};

class Delivery : public ::testing::Test {
 protected:
  // Leaves the app as a stop would: overlay off, Escape registered so that its release can be
  // observed, and "before" on the clipboard as the content a paste has to restore.
  Delivery() {
    app_.manage(state_handle_);
    app_.manage(std::make_shared<RecordingServices>(
        with_program_links(app_, {.hooks = hooks_, .hotkeys = hotkeys_.hotkeys})));
    settings_.show_recording_overlay = false;
    EXPECT_TRUE(save_settings(app_.stores(), settings_).ok());
    EXPECT_TRUE(register_cancel_hotkey(*hotkeys_.hotkeys, "Escape").ok());
    app_.fake_clipboard().text = "before";
    // As after a stop: the text is delivered while Transcribing.
    EXPECT_TRUE(fakes::put_recording_state(app_.runtime(), state_, RecordingState::transcribing()));
  }

  // The outer result is empty when the task did not end within block_on; that becomes a failure of
  // its own, so a hanging delivery is not mistaken for one that returned an error.
  Result<void> deliver(const AppSettings& settings, std::string text = "hello world") {
    auto result = fakes::block_on(app_.runtime(),
                                  deliver_transcription(app_, state_, {settings, std::move(text)}));
    if (!result) return fail("delivery did not end");
    return std::move(*result);
  }

  // The fake keyboard's key events, without its creation, waits and disposal.
  std::vector<std::string> keys() {
    std::vector<std::string> events;
    for (const auto& entry : app_.fake_keyboard().journal) {
      if (entry.starts_with("press ") || entry.starts_with("release ")) events.push_back(entry);
    }
    // The two leading releases free a hotkey's modifiers.
    if (events.size() >= 2 && events[0] == "release Shift")
      events.erase(events.begin(), events.begin() + 2);
    return events;
  }

  // The payloads are kept as JSON text, so a plain state carries its quotes: Idle reads "\"idle\""
  // in the expectations.
  std::vector<std::string> published() {
    std::vector<std::string> states;
    for (const auto& event : app_.events_named("recording-state-changed")) {
      states.push_back(event.payload.get<std::string>());
    }
    return states;
  }

  bool cancel_key_registered() {
    return hotkeys_.shortcuts.is_registered(*hotkey::parse_shortcut("Escape"));
  }

  // Order matters here: app_ is built on the folder's path and hotkeys_ on app_, and destruction
  // runs the other way round, so the folder goes after everything that uses it.
  testing::TempFolder dir_;
  fakes::LogCapture log_;
  std::shared_ptr<fakes::FakeRecordingHooks> hooks_ = std::make_shared<fakes::FakeRecordingHooks>();
  std::shared_ptr<AppState> state_handle_ = std::make_shared<AppState>();
  AppState& state_ = *state_handle_;
  AppSettings settings_ = AppSettings::defaults();
  fakes::FakeApp app_{dir_.path()};
  fakes::FakeHotkeys hotkeys_ = fakes::make_fake_hotkeys(app_, app_.notifier(), {});
};

TEST_F(Delivery, WithoutAutoPasteTheTextStaysOnTheClipboard) {
  // The counter is global and other tests in the same process raise it, so it is compared with its
  // value before the delivery instead of with a fixed number.
  const auto generation = PASTE_GENERATION.load();
  ASSERT_TRUE(deliver(settings_).ok());
  EXPECT_EQ(app_.fake_clipboard().text, "hello world");
  EXPECT_THAT(app_.fake_keyboard().journal, IsEmpty());
  EXPECT_EQ(PASTE_GENERATION.load(), generation);
  EXPECT_THAT(app_.notifier().shown,
              ElementsAre(fakes::FakeNotifier::Shown{"LarkScrib", "hello world"}));
  EXPECT_THAT(app_.events_named("transcription-complete"),
              ElementsAre(fakes::EmittedEvent{"transcription-complete", "hello world"}));
  EXPECT_TRUE(state_.recording_state().is(Kind::Idle));
  EXPECT_EQ(published().back(), "\"idle\"");
  EXPECT_FALSE(cancel_key_registered());
}

TEST_F(Delivery, AutoPasteSendsCtrlVAndPutsTheEarlierContentBack) {
  // The changed settings reach the delivery as an argument, so they need no saving.
  settings_.auto_paste = true;
  const auto generation = PASTE_GENERATION.load();
  ASSERT_TRUE(deliver(settings_).ok());
  EXPECT_EQ(keys(), kCtrlV);
  EXPECT_EQ(app_.fake_clipboard().text, "before");
  EXPECT_EQ(app_.fake_clipboard().writes, 2);  // the text, then the earlier content
  // One paste raises the generation by exactly one; a delivery without auto-paste leaves it alone.
  EXPECT_EQ(PASTE_GENERATION.load(), generation + 1);
  EXPECT_THAT(log_.text(), HasSubstr("info pasting to: Editor"));
  EXPECT_TRUE(state_.recording_state().is(Kind::Idle));
}

// The user copies while the paste's keys are on their way, after the text and before the
// restore's check.
TEST_F(Delivery, ACopyByTheUserBeforeTheRestoreIsKept) {
  settings_.auto_paste = true;
  fakes::Gate keys_sent;
  app_.fake_keyboard().hold_keys(keys_sent.passage());
  auto delivery = app_.runtime().spawn([](App& app, AppState state,
                                          AppSettings settings) -> Task<> {
    Task<Result<void>> delivering = deliver_transcription(app, state, {settings, "hello world"});
    (void)co_await std::move(delivering);
  }(app_, state_, settings_));
  // A held key means that the text is already on the clipboard and the restore has not been
  // reached, which is the window the user's copy must fall into.
  ASSERT_TRUE(fakes::wait_until([&] { return app_.fake_keyboard().held() == 1; }));
  fakes::block_on(app_.runtime(), [](App& app) -> Task<> {
    auto& clipboard = app.clipboard();
    auto copy = [&clipboard] { return clipboard.write_text("copied by the user"); };
    (void)co_await app.runtime().spawn_blocking(std::move(copy));
  }(app_));
  keys_sent.open();
  ASSERT_TRUE(fakes::wait_until([&] { return delivery.finished(); }));
  // An empty task run through the runtime lets the steps queued before it finish, so the clipboard
  // and the log are read in their final form.
  fakes::block_on(app_.runtime(), []() -> Task<> { co_return; }());
  EXPECT_EQ(app_.fake_clipboard().text, "copied by the user");
  EXPECT_THAT(log_.text(), HasSubstr("debug clipboard changed since paste, skipping restore"));
}

// Both save the clipboard before either sends its keys: the earlier one's restore comes after
// the later one's save.
TEST_F(Delivery, OfTwoOverlappingPastesOnlyTheLaterRestores) {
  // Both deliveries carry the same words on purpose: comparing the clipboard with the pasted text
  // could not tell the earlier paste that a later one has taken over.
  settings_.auto_paste = true;
  fakes::Gate both_pasting;
  app_.fake_keyboard().hold_keys(both_pasting.passage());
  // The lambda captures nothing and takes all it needs as parameters: a coroutine's frame keeps
  // its parameters, but not the closure it was called on.
  auto deliver_task = [](App& app, AppState state, AppSettings settings) -> Task<> {
    Task<Result<void>> delivering = deliver_transcription(app, state, {settings, "same words"});
    (void)co_await std::move(delivering);
  };
  auto first = app_.runtime().spawn(deliver_task(app_, state_, settings_));
  auto second = app_.runtime().spawn(deliver_task(app_, state_, settings_));
  // Two held keyboards show that both texts have been written and both saves made before either
  // paste can go on.
  ASSERT_TRUE(fakes::wait_until([&] { return app_.fake_keyboard().held() == 2; }));
  both_pasting.open();
  ASSERT_TRUE(fakes::wait_until([&] { return first.finished() && second.finished(); }));
  fakes::block_on(app_.runtime(), []() -> Task<> { co_return; }());
  // Both texts, then one restore: the earlier paste skipped its own without a word.
  EXPECT_EQ(app_.fake_clipboard().writes, 3);
  // The message belongs to the check of the clipboard's content, so its absence shows that the
  // earlier paste gave up before that check.
  EXPECT_THAT(log_.text(), Not(HasSubstr("skipping restore")));
}

TEST_F(Delivery, AFailingPasteKeepsTheTextAndReportsTheStep) {
  settings_.auto_paste = true;
  // The keyboard is created after the text was written, so the failure finds "hello world" on the
  // clipboard, and it stays there instead of "before".
  app_.fake_keyboard().create_error = "no display";
  auto delivered = deliver(settings_);
  ASSERT_FALSE(delivered.ok());
  EXPECT_EQ(delivered.error(), "creating the keyboard simulator failed: no display");
  EXPECT_EQ(app_.fake_clipboard().text, "hello world");
  // A failed delivery returns its error and leaves the state, the event and the notification
  // alone; moving on from Transcribing is left to the caller.
  EXPECT_TRUE(state_.recording_state().is(Kind::Transcribing));
  EXPECT_THAT(app_.events_named("transcription-complete"), IsEmpty());
  EXPECT_THAT(app_.notifier().shown, IsEmpty());
}

TEST_F(Delivery, AClipboardThatRefusesTheTextEndsTheDelivery) {
  app_.fake_clipboard().write_error = "no owner";
  auto delivered = deliver(settings_);
  ASSERT_FALSE(delivered.ok());
  EXPECT_EQ(delivered.error(), "Failed to set clipboard: no owner");
  EXPECT_TRUE(state_.recording_state().is(Kind::Transcribing));
  EXPECT_THAT(app_.events_named("transcription-complete"), IsEmpty());
}

TEST_F(Delivery, WithoutATargetWindowNothingIsPasted) {
  settings_.auto_paste = true;
  // Without a label there is no window to send keys to. The delivery still counts as a success,
  // and the text stays on the clipboard for pasting by hand.
  hooks_->set_label(std::nullopt);
  ASSERT_TRUE(deliver(settings_).ok());
  EXPECT_THAT(keys(), IsEmpty());
  EXPECT_EQ(app_.fake_clipboard().text, "hello world");
  EXPECT_TRUE(state_.recording_state().is(Kind::Idle));
}

TEST_F(Delivery, TheOriginalWindowIsTheOneNotedAtTheStart) {
  settings_.auto_paste = true;
  settings_.paste_to_original_window = true;
  state_.set_active_app_info("Notes");
  ASSERT_TRUE(deliver(settings_).ok());
  // The name stored in the state is used as it is; the hooks are not asked which window is active
  // now.
  EXPECT_EQ(hooks_->label_queries(), 0);
  EXPECT_EQ(keys(), kCtrlV);
  EXPECT_THAT(log_.text(), HasSubstr("info pasting to: Notes"));
}

TEST_F(Delivery, WithoutTheCompletionNotificationTheEventStillGoesOut) {
  settings_.completion_notification = false;
  ASSERT_TRUE(deliver(settings_).ok());
  // Attempts are checked instead of shown notifications, so one that was tried and failed would be
  // noticed too.
  EXPECT_THAT(app_.notifier().attempts, IsEmpty());
  EXPECT_EQ(app_.events_named("transcription-complete").size(), 1u);
}

TEST_F(Delivery, HistoryIsStoredOnlyWhenEnabled) {
  ASSERT_TRUE(deliver(settings_).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "history.db"));

  settings_.history_enabled = true;
  settings_.language = "de";
  // The first delivery ended in Idle, so the state is put back to Transcribing before the second.
  ASSERT_TRUE(fakes::put_recording_state(app_.runtime(), state_, RecordingState::transcribing()));
  ASSERT_TRUE(deliver(settings_, "guten Tag").ok());
  auto db = HistoryDb::open(dir_.path() / "history.db");
  ASSERT_TRUE(db.ok()) << db.error();
  auto entries = db->list_recent(-1);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  const HistoryEntry& entry = entries->front();
  EXPECT_EQ(entry.text, "guten Tag");
  // The delivery receives only the settings and the text, so the entry has no recording length to
  // store and holds 0.
  EXPECT_EQ(entry.duration_ms, 0u);
  EXPECT_EQ(entry.provider_id, "backend");
  EXPECT_EQ(entry.language, "de");
  // The stamp comes from a running clock, so only a lower bound can be checked; a zero would fail
  // it.
  EXPECT_GT(entry.timestamp, 1'600'000'000);
}

TEST_F(Delivery, OnAFreshProfileTheHistoryCreatesTheDataFolder) {
  // Takes away the folder together with the settings file the fixture saved there, so storing the
  // entry has to create the folder first.
  std::filesystem::remove_all(dir_.path());
  settings_.history_enabled = true;
  ASSERT_TRUE(fakes::put_recording_state(app_.runtime(), state_, RecordingState::transcribing()));
  ASSERT_TRUE(deliver(settings_, "first words").ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path()));
#ifndef _WIN32
  EXPECT_EQ(testing::file_mode(dir_.path()), 0700);  // Windows: the private access list's tests
#endif
  auto db = HistoryDb::open(dir_.path() / "history.db");
  ASSERT_TRUE(db.ok()) << db.error();
  auto entries = db->list_recent(-1);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().text, "first words");
}

TEST_F(Delivery, AHistoryThatCannotStoreTheEntryIsLoggedAndTheDeliveryGoesOn) {
  std::filesystem::create_directory(dir_.path() / "history.db");  // no database opens there
  settings_.history_enabled = true;
  ASSERT_TRUE(deliver(settings_, "private words").ok());
  EXPECT_EQ(app_.fake_clipboard().text, "private words");
  EXPECT_EQ(published().back(), "\"idle\"") << "the delivery ended";
  EXPECT_THAT(log_.text(), HasSubstr("warning history entry not stored: "));
  // What the user dictated must not reach the log, not even as part of the message about the
  // failed entry.
  EXPECT_THAT(log_.text(), Not(HasSubstr("private words")));
}

TEST_F(Delivery, AStateForcedToIdleMeanwhileIsPublishedUnchanged) {
  ASSERT_TRUE(fakes::put_recording_state(app_.runtime(), state_, RecordingState::idle()));
  ASSERT_TRUE(deliver(settings_).ok());
  EXPECT_TRUE(state_.recording_state().is(Kind::Idle));
  // The fixture's own state changes publish nothing, so this single event comes from the delivery,
  // which publishes the state it found instead of moving it.
  EXPECT_THAT(published(), ElementsAre("\"idle\""));
  EXPECT_EQ(app_.fake_clipboard().text, "hello world");
}

}  // namespace
}  // namespace larkscrib
