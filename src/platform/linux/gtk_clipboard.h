#pragma once

#include "platform/clipboard.h"
#include "platform/main_loop.h"

namespace larkscrib::platform::linux_impl {

// The X11 CLIPBOARD selection through GTK. The process itself serves what it writes for as
// long as it runs, so no clipboard manager is needed. Every call is carried out on GTK's thread
// and blocks its caller meanwhile: call it from the blocking pool, never from the runtime thread.
class GtkClipboard final : public Clipboard {
 public:
  explicit GtkClipboard(MainLoop& loop) : loop_(loop) {}

  Result<std::vector<std::string>> read_file_list() override;
  Result<ClipboardImage> read_image() override;
  Result<std::string> read_text() override;
  Result<void> write_text(std::string_view text) override;
  Result<void> write_image(const ClipboardImage& image) override;
  Result<void> write_file_list(const std::vector<std::string>& paths) override;

 private:
  MainLoop& loop_;
};

}  // namespace larkscrib::platform::linux_impl
