#pragma once
// Clipboard and paste operations that the delivery of a transcription strings together. All
// block the calling thread; the pipeline runs them on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"

namespace larkscrib {

struct ClipboardSnapshot {
  struct FileList {
    std::vector<std::string> paths;
  };
  using Image = platform::ClipboardImage;
  struct Text {
    std::string text;
  };
  struct None {};

  std::variant<FileList, Image, Text, None> content = None{};
};

// Bumped once per paste after its snapshot; a restore goes ahead only while it still holds the
// value its paste saw, so a later paste cancels an earlier one's restore.
inline std::atomic<std::uint64_t> PASTE_GENERATION{0};

Result<void> set_clipboard_text(platform::Clipboard& clipboard, std::string_view text);

// The file list, else the image, else a non-empty text, else None; never fails.
ClipboardSnapshot snapshot_clipboard(platform::Clipboard& clipboard);

Result<void> restore_clipboard(platform::Clipboard& clipboard, ClipboardSnapshot snapshot);

// Whether the clipboard text equals `text`, with CR LF read as LF on both sides.
bool clipboard_still_holds(platform::Clipboard& clipboard, std::string_view text);

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Releases Shift and Control (a hotkey may still hold them), then sends Ctrl+V to the focused
// window. The keys go to whichever window has the focus; `target_label` takes no part in them.
Result<void> send_paste_keys(platform::KeyboardFactory& keyboards, std::string_view target_label,
                             const Sleeper& sleep = {});

}  // namespace larkscrib
