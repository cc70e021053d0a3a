#pragma once
// An in-memory clipboard holding any mix of text, image and file list, with switchable
// failures. Its operations may run on several threads; the test reads the fields once they
// are done.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/clipboard.h"

namespace larkscrib::fakes {

class FakeClipboard final : public platform::Clipboard {
 public:
  Result<std::vector<std::string>> read_file_list() override;
  Result<platform::ClipboardImage> read_image() override;
  Result<std::string> read_text() override;
  Result<void> write_text(std::string_view text) override;
  Result<void> write_image(const platform::ClipboardImage& image) override;
  Result<void> write_file_list(const std::vector<std::string>& paths) override;

  // What the clipboard holds; several may be set at once, as another program can offer them.
  std::optional<std::string> text;
  std::optional<platform::ClipboardImage> image;
  std::optional<std::vector<std::string>> files;
  // When set, every write fails with this text.
  std::optional<std::string> write_error;
  int writes = 0;

 private:
  void replace_content();
  // The operations may run on several pool threads at once; copies share the lock.
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

}  // namespace larkscrib::fakes
