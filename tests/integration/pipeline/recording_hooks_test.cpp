// The X11 hooks against the headless X server, with this test as the window manager that names
// the active window.
#include "platform/recording_hooks.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace larkscrib {
namespace {

// Plays the window manager on an X connection of its own and checks the label that the hooks
// derive from it. A test makes a window with a typed title, writes its id into the root window's
// `_NET_ACTIVE_WINDOW` property and then asks `hooks_`. The root window is shared by the whole
// screen, so another client setting that property meanwhile would disturb the result.
class ActiveWindowLabel : public ::testing::Test {
 protected:
  ActiveWindowLabel() {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    active_ = atom("_NET_ACTIVE_WINDOW");
  }
  // The root window's property would outlive this connection, so it is removed, and the sync makes
  // the server handle that before the disconnect.
  ~ActiveWindowLabel() override {
    xcb_delete_property(x_, screen_->root, active_);
    xcb_aux_sync();
    xcb_disconnect(x_);
  }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        x_, xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }

  xcb_window_t window_titled(xcb_atom_t type, const std::string& title) {
    const xcb_window_t window = xcb_generate_id(x_);
    xcb_create_window(x_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    xcb_change_property(x_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, type, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    return window;
  }

  void make_active(xcb_window_t window) {
    xcb_change_property(x_, XCB_PROP_MODE_REPLACE, screen_->root, active_, XCB_ATOM_WINDOW, 32, 1,
                        &window);
    xcb_aux_sync();
  }

  // The server handles one connection's requests in order, so this reply shows that the earlier
  // ones are done. Without it the hooks, which are not given `x_`, could look before the property
  // is set.
  void xcb_aux_sync() {
    std::free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
  }

  xcb_connection_t* x_ = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t active_ = XCB_ATOM_NONE;
  std::unique_ptr<platform::RecordingHooks> hooks_ = platform::make_recording_hooks();
};

TEST_F(ActiveWindowLabel, IsTheTitleOfTheWindowManagersActiveWindow) {
  // The property's type tells the encoding: the single byte E9 must come back as the UTF-8 pair C3
  // A9, while the UTF8_STRING title below comes back unchanged.
  make_active(window_titled(XCB_ATOM_STRING, "Caf\xE9 notes"));  // Latin-1
  EXPECT_EQ(hooks_->active_window_label(), "Caf\xC3\xA9 notes");

  make_active(window_titled(atom("UTF8_STRING"), "\xE6\x97\xA5\xE8\xA8\x98"));
  EXPECT_EQ(hooks_->active_window_label(), "\xE6\x97\xA5\xE8\xA8\x98");
}

TEST_F(ActiveWindowLabel, IsNoneForNoActiveWindowOrAnUntitledOne) {
  make_active(XCB_NONE);
  EXPECT_EQ(hooks_->active_window_label(), std::nullopt);
  make_active(window_titled(XCB_ATOM_STRING, ""));
  EXPECT_EQ(hooks_->active_window_label(), std::nullopt);
  // A window that is gone by the time it is asked about.
  make_active(0x3fffff);
  EXPECT_EQ(hooks_->active_window_label(), std::nullopt);
}

TEST(MicPermission, IsNeverRefused) {
  EXPECT_EQ(platform::make_recording_hooks()->check_mic_permission(), std::nullopt);
}

}  // namespace
}  // namespace larkscrib
