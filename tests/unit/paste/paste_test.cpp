/*
 * Covers the steps around a paste: saving the clipboard, setting text, sending the key strokes,
 * checking that the pasted text is still there, and restoring what was saved. Fake clipboards hold
 * plain optional fields and can fail on demand. The fake keyboard writes key events and pauses
 * into one journal, so the tests can compare the exact order and see whether Control was let go
 * after a failure.
 */
#include "paste/paste.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "fakes/fake_clipboard.h"
#include "fakes/fake_keyboard.h"

namespace larkscrib {
namespace {

using fakes::FakeClipboard;
using fakes::FakeKeyboardFactory;
using Strings = std::vector<std::string>;

// Two pixels in one row at four bytes each, so the data must be 2 * 1 * 4 = 8 bytes long.
const platform::ClipboardImage kImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};

// Captures the default logger's lines, DEBUG included, for one test.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%v", spdlog::pattern_time_type::local, "\n"));  // "\n" on Windows too
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    // A new spdlog logger starts at info level and would drop the debug lines.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  // Runs before lines_ is destroyed, so the default logger no longer points at a sink that writes
  // to it.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return lines_.str(); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream lines_;
};

TEST(SnapshotClipboard, TakesFileListThenImageThenNonEmptyText) {
  struct Case {
    const char* name;
    FakeClipboard clipboard;
    // These numbers are positions in the content variant, so reordering its alternatives changes
    // them.
    std::size_t variant;  // FileList, Image, Text, None
    const char* log;
  };
  const auto holding = [](std::optional<Strings> files,
                          std::optional<platform::ClipboardImage> image,
                          std::optional<std::string> text) {
    FakeClipboard c;
    c.files = std::move(files);
    c.image = std::move(image);
    c.text = std::move(text);
    return c;
  };
  // An empty file list falls through to the text, and empty text counts as nothing. Lengths are in
  // characters: the non-ASCII row has 7 bytes but is logged as 5 chars.
  Case cases[] = {
      {"files and text", holding(Strings{"/a", "/b"}, {}, "a b"), 0,
       "clipboard snapshot: file list (2 items)"},
      {"image only", holding({}, kImage, {}), 1, "clipboard snapshot: image (2x1)"},
      {"empty file list, text", holding(Strings{}, {}, "hi"), 2,
       "clipboard snapshot: text (2 chars)"},
      {"non-ascii text", holding({}, {}, "h\xC3\xA9ll\xC3\xB6"), 2,
       "clipboard snapshot: text (5 chars)"},
      {"empty text", holding({}, {}, ""), 3, "clipboard snapshot: unsupported or empty"},
      {"nothing", holding({}, {}, {}), 3, "clipboard snapshot: unsupported or empty"},
  };
  for (auto& c : cases) {
    // A new capture for each row, so the comparison below also proves that a snapshot logs exactly
    // one line.
    LogCapture log;
    const ClipboardSnapshot snapshot = snapshot_clipboard(c.clipboard);
    EXPECT_EQ(snapshot.content.index(), c.variant) << c.name;
    EXPECT_EQ(log.text(), std::string(c.log) + "\n") << c.name;
  }
}

TEST(RestoreClipboard, PutsBackWhatWasSaved) {
  FakeClipboard source;
  source.files = Strings{"/home/u/a.txt"};
  // The file list takes precedence, so this text must not be part of the snapshot.
  source.text = "ignored";
  ClipboardSnapshot files = snapshot_clipboard(source);

  FakeClipboard target;
  target.text = "pasted";
  ASSERT_TRUE(restore_clipboard(target, files).ok());
  EXPECT_EQ(target.files, Strings{"/home/u/a.txt"});
  // Restoring replaces the whole clipboard content; the pasted text must not remain beside the
  // files.
  EXPECT_FALSE(target.text.has_value());

  ASSERT_TRUE(restore_clipboard(target, {kImage}).ok());
  EXPECT_EQ(target.image, kImage);
  ASSERT_TRUE(restore_clipboard(target, {ClipboardSnapshot::Text{"before"}}).ok());
  EXPECT_EQ(target.text, "before");

  // Compares the write counter, because an unchanged content alone would not show that nothing was
  // written.
  const int writes = target.writes;
  EXPECT_TRUE(restore_clipboard(target, {}).ok());
  EXPECT_EQ(target.writes, writes) << "None writes nothing";
}

TEST(RestoreClipboard, NamesTheVariantThatFailed) {
  FakeClipboard clipboard;
  // Makes writes fail with the same reason, so only the prefix can tell which kind of content was
  // being restored.
  clipboard.write_error = "owner vanished";
  struct Case {
    ClipboardSnapshot snapshot;
    const char* error;
  };
  const Case cases[] = {
      {{ClipboardSnapshot::FileList{{"/a"}}}, "Failed to restore file list: owner vanished"},
      {{kImage}, "Failed to restore image: owner vanished"},
      {{ClipboardSnapshot::Text{"t"}}, "Failed to restore text: owner vanished"},
  };
  for (const auto& c : cases) {
    auto restored = restore_clipboard(clipboard, c.snapshot);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), c.error);
  }
  EXPECT_EQ(set_clipboard_text(clipboard, "x").error(), "Failed to set clipboard: owner vanished");
}

TEST(ClipboardStillHolds, FoldsCrLfOnBothSides) {
  struct Case {
    std::optional<std::string> clipboard;
    std::string pasted;
    bool holds;
  };
  // Line ends are folded in the clipboard and in the pasted text before comparing, so either side
  // may have gained CR LF on the way. A clipboard without text never matches.
  const Case cases[] = {
      {"line one\r\nline two", "line one\nline two", true},
      {"line one\nline two", "line one\r\nline two", true},
      {"same", "same", true},
      {"other text", "same", false},
      {"a\rb", "a\nb", false},  // a lone CR is not a line end to fold
      {std::nullopt, "same", false},
  };
  for (const auto& c : cases) {
    FakeClipboard clipboard;
    clipboard.text = c.clipboard;
    EXPECT_EQ(clipboard_still_holds(clipboard, c.pasted), c.holds) << c.pasted;
  }
}

// Replays the journal: whether Control is still down once the simulator is gone.
bool control_left_down(const Strings& journal) {
  // A press counts only when its entry is exactly "press Control". A release marked FAILED leaves
  // the key down until a later release succeeds.
  bool down = false;
  for (const auto& event : journal) {
    if (event == "press Control") down = true;
    if (event.starts_with("release Control") && !event.ends_with("FAILED")) down = false;
  }
  return down;
}

TEST(SendPasteKeys, FreesHotkeyModifiersThenSendsCtrlV) {
  FakeKeyboardFactory keyboards;
  ASSERT_TRUE(send_paste_keys(keyboards, "settings", keyboards.sleeper()).ok());
  // The user may still hold the hotkey when this runs. Shift and Control are released first, since
  // a held Shift would turn the stroke into Ctrl+Shift+V, and V is let go before Control so that
  // the combination is complete.
  EXPECT_EQ(keyboards.journal,
            (Strings{"sleep 150", "create", "release Shift", "release Control", "sleep 50",
                     "press Control", "press V", "release V", "release Control", "drop"}));
}

TEST(SendPasteKeys, EachFailedStepIsNamedAndControlIsNeverLeftDown) {
  struct Case {
    std::string failing;
    std::string error_start;
  };
  // Pressing and releasing V are reported as one click, so both rows expect the same text. Control
  // must come up even when the step in between fails.
  const Case cases[] = {
      {"press Control", "pressing Control failed: denied"},
      {"press V", "clicking V failed: denied"},
      {"release V", "clicking V failed: denied"},
      {"release Control", "releasing Control failed: denied"},
  };
  for (const auto& c : cases) {
    FakeKeyboardFactory keyboards;
    keyboards.failures[c.failing] = "denied";
    // The initial releases of Shift and Control may fail without consequence.
    if (c.failing != "release Control") keyboards.failures["release Shift"] = "ignored";
    // The error must name the step that mattered, not the "ignored" failure of the first Shift
    // release.
    auto sent = send_paste_keys(keyboards, "x", keyboards.sleeper());
    ASSERT_FALSE(sent.ok()) << c.failing;
    EXPECT_EQ(sent.error(), c.error_start);
    EXPECT_FALSE(control_left_down(keyboards.journal)) << c.failing;
  }

  // When no simulator can be created there is no key to release, and the error carries the reason
  // given by the factory.
  FakeKeyboardFactory no_display;
  no_display.create_error = "cannot open display";
  EXPECT_EQ(send_paste_keys(no_display, "x", no_display.sleeper()).error(),
            "creating the keyboard simulator failed: cannot open display");
}

}  // namespace
}  // namespace larkscrib
