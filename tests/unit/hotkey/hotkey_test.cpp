/*
 * Drives the hotkey functions against fake shortcuts and judges the attached handler by the flows
 * that a simulated press and release start. Tables put the three kinds of hotkey, the changes from
 * one shortcut to another and the sequences of key events through common steps. The fixture lives
 * for a whole test, so each pass of a loop has to unregister its shortcuts, and reset the flags it
 * set, before the next one begins.
 */
#include "hotkey/hotkey.h"

#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/fake_recording_flows.h"

namespace larkscrib {
namespace {

using hotkey::parse_shortcut;
using Flows = std::vector<std::string>;

class HotkeyTest : public ::testing::Test {
 protected:
  // Presses and releases the shortcut; the flows that this started.
  Flows tap(const char* text) {
    // Drops what earlier taps recorded, so the result holds this tap's flows alone. The parse
    // result is dereferenced unchecked: text must be a valid shortcut.
    log_.clear();
    shortcuts().press(*parse_shortcut(text));
    shortcuts().release(*parse_shortcut(text));
    return log_.ran(app_);
  }

  bool registered(const char* text) { return shortcuts().is_registered(*parse_shortcut(text)); }

  fakes::FakeGlobalShortcuts& shortcuts() { return fake_.shortcuts; }
  Hotkeys& hotkeys() { return *fake_.hotkeys; }

  fakes::FakeNotifier notifier_;
  fakes::FakeRecordingFlows log_;
  fakes::FakeApp app_;
  // Declared last because its initialiser uses the three members above: members are built in
  // declaration order and destroyed in reverse.
  fakes::FakeHotkeys fake_ = fakes::make_fake_hotkeys(app_, notifier_, log_.actions());
};

using Register = Result<void> (*)(Hotkeys&, const std::string&);

// One row per kind of hotkey, so that the same checks run on all three registration functions with
// their own wording and flows.
struct Family {
  const char* name;
  Register register_fn;
  const char* invalid;  // prefix before the shortcut text
  // Ends with its colon and space and is followed directly by the shortcut, whereas the test adds
  // a space and the quoted text after invalid.
  const char* refused;
  // Push-to-talk lists two flows, as its press starts and its release stops; the other two act on
  // the press alone.
  Flows on_tap;
};

const Family kFamilies[] = {
    {"main",
     register_hotkey,
     "Invalid shortcut",
     "Failed to register shortcut: ",
     {"toggle_recording"}},
    {"push-to-talk",
     register_ptt_hotkey,
     "Invalid PTT shortcut",
     "Failed to register PTT shortcut: ",
     {"ptt_start", "ptt_stop"}},
    {"cancel",
     register_cancel_hotkey,
     "Invalid cancel shortcut",
     "Failed to register cancel shortcut: ",
     {"cancel_recording"}},
};

TEST_F(HotkeyTest, EachRegistrationAttachesItsHandlerOrSaysWhyNot) {
  // Held once before the loop, so every family meets the same refusal.
  shortcuts().hold_elsewhere(*parse_shortcut("Ctrl+Shift+Space"));
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.name);
    const auto invalid = family.register_fn(hotkeys(), "Ctrl+Nope");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), std::string(family.invalid) + " 'Ctrl+Nope': unknown key 'Nope'");

    const auto empty = family.register_fn(hotkeys(), "");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), std::string(family.invalid) + " '': the shortcut is empty");

    const auto taken = family.register_fn(hotkeys(), "Ctrl+Shift+Space");
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), std::string(family.refused) +
                                 "Ctrl+Shift+Space is already taken by another application");

    ASSERT_TRUE(family.register_fn(hotkeys(), "Alt+F9").ok());
    EXPECT_EQ(tap("Alt+F9"), family.on_tap);

    // Another spelling of the same shortcut counts as a duplicate, and the message names it in the
    // standard spelling, Alt+F9.
    const auto again = family.register_fn(hotkeys(), "alt+f9");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), std::string(family.refused) + "Alt+F9 is already registered");

    // The next family registers Alt+F9 too and would be refused as a duplicate if it stayed.
    unregister_shortcut(hotkeys(), "Alt+F9");
  }
}

TEST_F(HotkeyTest, CancelHotkeyOnEscape) {
  ASSERT_TRUE(register_cancel_hotkey(hotkeys(), "Escape").ok());
  EXPECT_EQ(tap("Escape"), Flows{"cancel_recording"});
}

TEST_F(HotkeyTest, UnregisterIgnoresWhatItCannotRelease) {
  ASSERT_TRUE(register_hotkey(hotkeys(), "Ctrl+Shift+Space").ok());

  // The first text does not parse and the second parses but is not registered; neither call may
  // disturb the shortcut that is.
  unregister_shortcut(hotkeys(), "Ctrl+Nope");
  unregister_shortcut(hotkeys(), "Ctrl+Alt+X");
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));

  // Matching goes by the parsed shortcut, so the case and order of the modifiers do not matter.
  unregister_shortcut(hotkeys(), "shift+ctrl+space");
  EXPECT_FALSE(registered("Ctrl+Shift+Space"));
  EXPECT_EQ(tap("Ctrl+Shift+Space"), Flows{});
}

TEST_F(HotkeyTest, ProbeLeavesNothingRegistered) {
  ASSERT_TRUE(probe_shortcut(hotkeys(), "Ctrl+Alt+P").ok());
  EXPECT_FALSE(registered("Ctrl+Alt+P"));

  const auto invalid = probe_shortcut(hotkeys(), "Ctrl+Nope");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "Invalid shortcut 'Ctrl+Nope': unknown key 'Nope'");

  ASSERT_TRUE(register_hotkey(hotkeys(), "Ctrl+Shift+Space").ok());
  // A probe may release only what it registered itself: here it fails at registering, and the
  // existing handler has to survive.
  const auto busy = probe_shortcut(hotkeys(), "Ctrl+Shift+Space");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Failed to register shortcut: Ctrl+Shift+Space is already registered");
  EXPECT_EQ(tap("Ctrl+Shift+Space"), Flows{"toggle_recording"}) << "the probe left it alone";

  // Comes last because releases fail from here on. A shortcut that registers but cannot be
  // released makes the probe fail, with a message of its own.
  shortcuts().fail_ungrabs(true);
  const auto stuck = probe_shortcut(hotkeys(), "Ctrl+Alt+P");
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error(), "Failed to unregister shortcut: cannot release Ctrl+Alt+P");
}

// One change from old_text to new_text. An empty old_text means that nothing is registered
// beforehand.
struct Change {
  const char* old_text;
  const char* new_text;
  const char* error;  // nullptr: success
  const char* live;   // the shortcut registered afterwards, nullptr for none
};

TEST_F(HotkeyTest, ChangeHotkeyKeepsTheOldOneWhenTheNewOneFails) {
  shortcuts().hold_elsewhere(*parse_shortcut("Ctrl+Alt+T"));
  const Change cases[] = {
      {"Ctrl+Shift+Space", "Ctrl+Shift+Space", nullptr, "Ctrl+Shift+Space"},
      {"Ctrl+Shift+Space", "Alt+F9", nullptr, "Alt+F9"},
      {"Ctrl+Shift+Space", "Ctrl+Nope", "Invalid shortcut 'Ctrl+Nope': unknown key 'Nope'",
       "Ctrl+Shift+Space"},
      {"Ctrl+Shift+Space", "", "Invalid shortcut '': the shortcut is empty", "Ctrl+Shift+Space"},
      {"Ctrl+Shift+Space", "Ctrl+Alt+T",
       "Failed to register shortcut: Ctrl+Alt+T is already taken by another application",
       "Ctrl+Shift+Space"},
      {"", "Alt+F9", nullptr, "Alt+F9"},
      {"", "Ctrl+Nope", "Invalid shortcut 'Ctrl+Nope': unknown key 'Nope'", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_text) + " -> " + c.new_text);
    // Tests the first character, which is the terminating zero for an empty text; such rows start
    // with no shortcut.
    if (*c.old_text) {
      ASSERT_TRUE(register_hotkey(hotkeys(), c.old_text).ok());
    }

    const auto changed = change_hotkey(hotkeys(), c.old_text, c.new_text);

    // Success and a null error both become an empty string, so one comparison covers both
    // outcomes.
    EXPECT_EQ(changed.ok() ? "" : changed.error(), c.error ? c.error : "");
    // Taps both candidates, not just the live one: after Ctrl+Shift+Space -> Alt+F9 the first must
    // start nothing and the second must toggle. Unregistering each afterwards clears the way for
    // the next row and does nothing for one that is not registered.
    for (const char* text : {"Ctrl+Shift+Space", "Alt+F9"}) {
      // The null check comes first, since a row with no live shortcut has no text to parse.
      const bool live = c.live && *parse_shortcut(text) == *parse_shortcut(c.live);
      EXPECT_EQ(tap(text), (live ? Flows{"toggle_recording"} : Flows{})) << text;
      unregister_shortcut(hotkeys(), text);
    }
  }
}

// An empty new text succeeds here and leaves nothing registered, while change_hotkey reports it as
// an error and keeps the old shortcut.
TEST_F(HotkeyTest, ChangePttHotkeyTreatsEmptyAsNone) {
  shortcuts().hold_elsewhere(*parse_shortcut("Ctrl+Alt+T"));
  const Change cases[] = {
      {"Alt+F9", "", nullptr, nullptr},
      {"", "", nullptr, nullptr},
      {"", "Alt+F9", nullptr, "Alt+F9"},
      {"Ctrl+Alt+R", "Alt+F9", nullptr, "Alt+F9"},
      {"Alt+F9", "Ctrl+Nope", "Invalid PTT shortcut 'Ctrl+Nope': unknown key 'Nope'", "Alt+F9"},
      {"Alt+F9", "Ctrl+Alt+T",
       "Failed to register PTT shortcut: Ctrl+Alt+T is already taken by another application",
       "Alt+F9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_text) + " -> " + c.new_text);
    if (*c.old_text) {
      ASSERT_TRUE(register_ptt_hotkey(hotkeys(), c.old_text).ok());
    }

    const auto changed = change_ptt_hotkey(hotkeys(), c.old_text, c.new_text);

    EXPECT_EQ(changed.ok() ? "" : changed.error(), c.error ? c.error : "");
    // Ctrl+Alt+R is tapped as well to show that the row which replaces it with Alt+F9 really
    // released it.
    for (const char* text : {"Alt+F9", "Ctrl+Alt+R"}) {
      const bool live = c.live && *parse_shortcut(text) == *parse_shortcut(c.live);
      EXPECT_EQ(tap(text), (live ? Flows{"ptt_start", "ptt_stop"} : Flows{})) << text;
      unregister_shortcut(hotkeys(), text);
    }
  }
}

// Press and Release go through the fake shortcuts; the other steps write the flags of Hotkeys
// directly.
enum class Step { Press, Release, Suspend, Resume, CancelClearsPtt };

struct Sequence {
  const char* name;
  Register register_fn;
  std::vector<Step> steps;
  Flows flows;
};

// The rows turn on the held flag. In the row released during a suspension, the first press starts
// and sets it, the suspended release is ignored and leaves it set, the next press therefore starts
// nothing, and the last release stops: ptt_start, ptt_stop. Repeated presses of a held key are
// dropped for the same reason, and a release with the flag clear stops nothing.
TEST_F(HotkeyTest, HandlersStartFlowsOnlyWhenTheyShould) {
  using enum Step;
  const Sequence cases[] = {
      {"toggle acts on presses only",
       register_hotkey,
       {Press, Release, Press},
       {"toggle_recording", "toggle_recording"}},
      {"toggle ignored while suspended",
       register_hotkey,
       {Suspend, Press, Release, Resume, Press},
       {"toggle_recording"}},
      {"held push-to-talk key starts once and stops once",
       register_ptt_hotkey,
       {Press, Press, Press, Release, Release},
       {"ptt_start", "ptt_stop"}},
      {"release without press", register_ptt_hotkey, {Release}, {}},
      {"push-to-talk ignored while suspended",
       register_ptt_hotkey,
       {Suspend, Press, Release, Resume},
       {}},
      {"released during a suspension: next press ignored, its release stops",
       register_ptt_hotkey,
       {Press, Suspend, Release, Resume, Press, Release},
       {"ptt_start", "ptt_stop"}},
      {"release after a cancel cleared the flag",
       register_ptt_hotkey,
       {Press, CancelClearsPtt, Release},
       {"ptt_start"}},
      {"cancel acts on presses, suspended or not",
       register_cancel_hotkey,
       {Suspend, Press, Release},
       {"cancel_recording"}},
  };
  const auto shortcut = *parse_shortcut("Ctrl+Alt+K");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.register_fn(hotkeys(), "Ctrl+Alt+K").ok());
    // Cleared once per row and not per step, because the flows are compared as one ordered list
    // after the last step.
    log_.clear();
    for (Step step : c.steps) {
      switch (step) {
        case Press:
          shortcuts().press(shortcut);
          break;
        case Release:
          shortcuts().release(shortcut);
          break;
        case Suspend:
          // Setting only the flag leaves the shortcut registered, so the press still reaches the
          // handler, which has to ignore it by itself. suspend_global_hotkeys would release the
          // main and push-to-talk shortcuts as well.
          hotkeys().suspended() = true;
          break;
        case Resume:
          hotkeys().suspended() = false;
          break;
        case CancelClearsPtt:
          hotkeys().ptt_held() = false;
          break;
      }
    }
    EXPECT_EQ(log_.ran(app_), c.flows);
    unregister_shortcut(hotkeys(), "Ctrl+Alt+K");
    // Unregistering is not relied on to reset the flags. The cancel row ends suspended, and a
    // leftover flag would change what the handlers of a following row do.
    hotkeys().suspended() = false;
    hotkeys().ptt_held() = false;
  }
}

}  // namespace
}  // namespace larkscrib
