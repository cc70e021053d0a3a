#pragma once
// The system clipboard as text, image and file list. Every read fails when the clipboard holds
// no such content; every write replaces what the clipboard held. Calls block the calling
// thread and may come from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkscrib::platform {

struct ClipboardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, row by row

  bool operator==(const ClipboardImage&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual Result<std::vector<std::string>> read_file_list() = 0;  // absolute paths
  virtual Result<ClipboardImage> read_image() = 0;
  virtual Result<std::string> read_text() = 0;

  virtual Result<void> write_text(std::string_view text) = 0;
  virtual Result<void> write_image(const ClipboardImage& image) = 0;
  virtual Result<void> write_file_list(const std::vector<std::string>& paths) = 0;
};

class MainLoop;

// The desktop's clipboard (GTK's CLIPBOARD selection on Linux), served on `loop`'s main thread.
std::unique_ptr<Clipboard> make_clipboard(MainLoop& loop);

}  // namespace larkscrib::platform
