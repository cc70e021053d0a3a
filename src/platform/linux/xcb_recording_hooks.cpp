#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/recording_hooks.h"

namespace larkscrib::platform {
namespace {

// A title longer than this is cut: the label is only logged.
constexpr std::uint32_t kMaxTitleWords = 1024;  // 4 KiB

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

// Latin-1 (the type STRING of WM_NAME) to UTF-8.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// One connection per question: the hooks run on pool threads and X connections are cheap.
// XCB reports a failed request in its reply, so a window that vanishes meanwhile is only
// a missing answer.
class Connection {
 public:
  Connection() : connection_(xcb_connect(nullptr, &screen_number_)) {}
  ~Connection() { xcb_disconnect(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool usable() const { return xcb_connection_has_error(connection_) == 0 && root() != 0; }

  xcb_window_t root() const {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
      if (i == screen_number_) return screens.data->root;
    }
    return 0;
  }

  xcb_atom_t atom(std::string_view name) {
    auto reply = owned(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // The property's bytes when it exists with the type (any type for XCB_ATOM_ANY).
  std::optional<std::string> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                      std::uint32_t max_words, xcb_atom_t* found_type = nullptr) {
    if (name == XCB_ATOM_NONE) return std::nullopt;
    auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, name, type, 0, max_words), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    if (found_type) *found_type = reply->type;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    return std::string(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
  }

  // The window that has the input focus; none for no window or the pointer's root.
  std::optional<xcb_window_t> input_focus() {
    auto reply =
        owned(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!reply || reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
      return std::nullopt;
    }
    return reply->focus;
  }

  std::optional<xcb_window_t> parent(xcb_window_t window) {
    auto reply =
        owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!reply || reply->parent == XCB_NONE) return std::nullopt;
    return reply->parent;
  }

 private:
  int screen_number_ = 0;
  xcb_connection_t* connection_;
};

std::optional<std::string> title_of(Connection& x, xcb_window_t window) {
  if (auto title =
          x.property(window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), kMaxTitleWords);
      title && !title->empty()) {
    return title;
  }
  xcb_atom_t type = XCB_ATOM_NONE;
  auto title = x.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kMaxTitleWords, &type);
  if (!title || title->empty()) return std::nullopt;
  return type == XCB_ATOM_STRING ? latin1_to_utf8(*title) : *title;
}

// The window manager's active window; without one, the window with the input focus or its
// nearest ancestor with a title.
std::optional<std::string> focused_title(Connection& x) {
  const xcb_window_t root = x.root();
  if (auto active = x.property(root, x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1)) {
    if (active->size() < sizeof(xcb_window_t)) return std::nullopt;
    xcb_window_t window = 0;
    std::memcpy(&window, active->data(), sizeof window);
    if (window == XCB_NONE) return std::nullopt;
    return title_of(x, window);
  }
  std::optional<xcb_window_t> window = x.input_focus();
  for (int depth = 0; window && *window != root && depth < 64; ++depth) {
    if (auto title = title_of(x, *window)) return title;
    window = x.parent(*window);
  }
  return std::nullopt;
}

class XcbRecordingHooks final : public RecordingHooks {
 public:
  // No permission system guards the microphone here.
  std::optional<std::string> check_mic_permission() override { return std::nullopt; }

  std::optional<std::string> active_window_label() override {
    Connection x;
    if (!x.usable()) return std::nullopt;
    return focused_title(x);
  }
};

}  // namespace

std::unique_ptr<RecordingHooks> make_recording_hooks() {
  return std::make_unique<XcbRecordingHooks>();
}

}  // namespace larkscrib::platform
