/*
 * Building blocks for pasting text: save what the clipboard holds, put text on it, send Ctrl+V,
 * check that the text is still there, and put the saved content back. The functions keep no state
 * between calls; what must survive travels in the ClipboardSnapshot held by the caller. Failed
 * writes and key presses come back as errors that name the step, while failed reads count as
 * absent content.
 */
#include "paste/paste.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "common/utf8.h"

namespace larkscrib {
namespace {

std::string fold_crlf(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped: CR LF becomes LF, while a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    folded.push_back(text[i]);
  }
  return folded;
}

// Merges several lambdas into one visitor, so std::visit picks the branch by the type held; a new
// snapshot alternative without a branch fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Clang before 17 deduces no template arguments for aggregates by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

Result<void> set_clipboard_text(platform::Clipboard& clipboard, std::string_view text) {
  if (auto written = clipboard.write_text(text); !written) {
    return fail("Failed to set clipboard: " + written.error());
  }
  return {};
}

ClipboardSnapshot snapshot_clipboard(platform::Clipboard& clipboard) {
  // The first match wins: content offered in several forms is kept only in the first one found,
  // and only that form can be restored.
  if (auto files = clipboard.read_file_list(); files && !files->empty()) {
    spdlog::debug("clipboard snapshot: file list ({} items)", files->size());
    return {ClipboardSnapshot::FileList{std::move(files).value()}};
  }
  if (auto image = clipboard.read_image()) {
    spdlog::debug("clipboard snapshot: image ({}x{})", image->width, image->height);
    return {std::move(image).value()};
  }
  if (auto text = clipboard.read_text(); text && !text->empty()) {
    spdlog::debug("clipboard snapshot: text ({} chars)", utf8::count_scalars(*text));
    return {ClipboardSnapshot::Text{std::move(text).value()}};
  }
  spdlog::debug("clipboard snapshot: unsupported or empty");
  return {};
}

Result<void> restore_clipboard(platform::Clipboard& clipboard, ClipboardSnapshot snapshot) {
  const auto wrap = [](Result<void> written, std::string_view prefix) -> Result<void> {
    if (written) return {};
    return fail(fmt::format("{}{}", prefix, written.error()));
  };
  // None writes nothing, so the clipboard then keeps its present content instead of being cleared.
  return std::visit(Overloaded{
                        [&](const ClipboardSnapshot::FileList& f) {
                          return wrap(clipboard.write_file_list(f.paths),
                                      "Failed to restore file list: ");
                        },
                        [&](const ClipboardSnapshot::Image& i) {
                          return wrap(clipboard.write_image(i), "Failed to restore image: ");
                        },
                        [&](const ClipboardSnapshot::Text& t) {
                          return wrap(clipboard.write_text(t.text), "Failed to restore text: ");
                        },
                        [](const ClipboardSnapshot::None&) { return Result<void>{}; },
                    },
                    snapshot.content);
}

bool clipboard_still_holds(platform::Clipboard& clipboard, std::string_view text) {
  auto current = clipboard.read_text();
  // A failed read yields false, so a clipboard that no longer holds text does not count as a
  // match.
  return current && fold_crlf(*current) == fold_crlf(text);
}

Result<void> send_paste_keys(platform::KeyboardFactory& keyboards,
                             [[maybe_unused]] std::string_view target_label, const Sleeper& sleep) {
  using platform::Key;
  using namespace std::chrono_literals;
  // An empty Sleeper means real sleeping; a given one receives the 150 ms and 50 ms waits instead.
  const Sleeper wait =
      sleep ? sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  const auto step_failed = [](std::string_view step, const std::string& cause) {
    return fail(fmt::format("{} failed: {}", step, cause));
  };

  wait(150ms);
  auto created = keyboards.create();
  if (!created) return step_failed("creating the keyboard simulator", created.error());
  // Destroying the simulator on any early return releases Control again.
  std::unique_ptr<platform::Keyboard> keyboard = std::move(created).value();
  (void)keyboard->release(Key::Shift);
  (void)keyboard->release(Key::Control);
  wait(50ms);
  // The order makes the chord: Control must be down while V is clicked and up afterwards, or the
  // user's next keys would act as shortcuts.
  if (auto r = keyboard->press(Key::Control); !r) return step_failed("pressing Control", r.error());
  if (auto r = keyboard->click(Key::V); !r) return step_failed("clicking V", r.error());
  if (auto r = keyboard->release(Key::Control); !r) {
    return step_failed("releasing Control", r.error());
  }
  return {};
}

}  // namespace larkscrib
