// The GTK clipboard and XTest paste against the headless X server, with xclip and xdotool as
// the other programs on the desktop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "fakes/temp_folder.h"
#include "integration/support/gtk_desktop.h"
#include "paste/paste.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/xtest_keyboard.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;
using platform::linux_impl::GtkClipboard;
using platform::linux_impl::XTestKeyboardFactory;
using testing::serve_gtk_until;

// Runs a shell command on another thread while GTK's loop keeps serving the clipboard.
std::string run_while_serving(const std::string& command) {
  auto output = std::async(std::launch::async, [command] {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    return text;
  });
  serve_gtk_until([&] { return output.wait_for(0ms) == std::future_status::ready; },
                  std::chrono::hours(1));  // the command's own end is the event
  return output.get();
}

// Ends the xclip processes serving this test's display (other displays may run their own), and
// waits until the X server has taken the clipboard from them. No other client offers it while
// this test holds the desktop.
void stop_xclip() {
  std::system(
      "for p in $(pgrep -x xclip); do tr '\\0' '\\n' </proc/$p/environ 2>/dev/null | "
      "grep -qx \"DISPLAY=$DISPLAY\" && kill $p; done; true");
  EXPECT_TRUE(serve_gtk_until([] {
    return testing::clipboard_owner() != testing::ClipboardOwner::kAnotherClient;
  })) << "a stopped xclip still holds the clipboard";
}

// Gives the clipboard to xclip with one target; xclip keeps serving it in the background. Its
// parent ends before the child that serves has taken the selection: it is xclip's once the X
// server names another client as the owner.
void xclip_offer(const std::string& target, const std::filesystem::path& file) {
  const std::string command =
      "xclip -selection clipboard -t " + target + " -i '" + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(serve_gtk_until([] {
    return testing::clipboard_owner() == testing::ClipboardOwner::kAnotherClient;
  })) << "xclip never took the clipboard";
}

class Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  // Another client's offer left by an earlier run would answer in place of the test's own.
  void SetUp() override { stop_xclip(); }
  void TearDown() override { stop_xclip(); }
  std::filesystem::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }

  testing::TempFolder folder_;
  const std::filesystem::path& dir_ = folder_.path();
  platform::GlibMainLoop loop_;  // the test thread is the main thread
  GtkClipboard clipboard_{loop_};
};

TEST_F(Clipboard, TextSetByTheProgramIsServedToOtherPrograms) {
  const std::string text = "Hello w\xC3\xB6rld\nsecond line";
  ASSERT_TRUE(set_clipboard_text(clipboard_, text).ok());
  EXPECT_EQ(run_while_serving("xclip -selection clipboard -o"), text);
}

TEST_F(Clipboard, SnapshotsWhatAnotherProgramOfferedAndRestoresIt) {
  // A 2x1 PNG: one red, one half-transparent blue pixel.
  const platform::ClipboardImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  ASSERT_TRUE(clipboard_.write_image(image).ok());
  const std::string png = run_while_serving("xclip -selection clipboard -t image/png -o");
  ASSERT_EQ(png.substr(1, 3), "PNG");

  struct Case {
    std::string target, content;
    std::size_t variant;  // FileList, Image, Text
  };
  const Case cases[] = {
      {"text/uri-list",
       "file://" + (dir_ / "a.txt").string() + "\r\nfile://" + (dir_ / "b c.txt").string() + "\r\n",
       0},
      {"image/png", png, 1},
      {"UTF8_STRING", "plain words", 2},
  };
  for (const auto& c : cases) {
    xclip_offer(c.target, write("offer", c.content));
    ClipboardSnapshot snapshot = snapshot_clipboard(clipboard_);
    ASSERT_EQ(snapshot.content.index(), c.variant) << c.target;

    ASSERT_TRUE(set_clipboard_text(clipboard_, "dictated").ok());
    ASSERT_TRUE(clipboard_still_holds(clipboard_, "dictated"));
    ASSERT_TRUE(restore_clipboard(clipboard_, snapshot).ok()) << c.target;
    EXPECT_FALSE(clipboard_still_holds(clipboard_, "dictated"));
    stop_xclip();

    // Another program now reads back what was there before the paste.
    const std::string back =
        run_while_serving("xclip -selection clipboard -t '" + c.target + "' -o 2>/dev/null");
    if (c.variant == 0) {
      EXPECT_NE(back.find(dir_ / "a.txt"), std::string::npos) << back;
      EXPECT_NE(back.find("b%20c.txt"), std::string::npos) << back;
    } else if (c.variant == 1) {
      auto restored = clipboard_.read_image();
      ASSERT_TRUE(restored.ok()) << restored.error();
      EXPECT_EQ(*restored, image);
    } else {
      EXPECT_EQ(back, c.content);
    }
  }
}

TEST_F(Clipboard, StillHoldsFoldsCrLfOfAnotherProgramsText) {
  xclip_offer("UTF8_STRING", write("crlf", "one\r\ntwo"));
  EXPECT_TRUE(clipboard_still_holds(clipboard_, "one\ntwo"));
  EXPECT_FALSE(clipboard_still_holds(clipboard_, "one two"));
}

TEST_F(Clipboard, PasteKeysReachAFocusedEntryWhileTheHotkeyModifiersAreHeld) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  ASSERT_TRUE(testing::focus_widget(window, entry)) << "the entry never got the focus";

  ASSERT_TRUE(set_clipboard_text(clipboard_, "pasted by LarkScrib").ok());
  run_while_serving("xdotool keydown ctrl keydown shift");
  XTestKeyboardFactory keyboards;
  auto sent = std::async(std::launch::async, [&] { return send_paste_keys(keyboards, "entry"); });
  ASSERT_TRUE(serve_gtk_until([&] { return sent.wait_for(0ms) == std::future_status::ready; }));
  ASSERT_TRUE(sent.get().ok());
  serve_gtk_until([&] { return *gtk_entry_get_text(GTK_ENTRY(entry)) != '\0'; });
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "pasted by LarkScrib");
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace larkscrib
