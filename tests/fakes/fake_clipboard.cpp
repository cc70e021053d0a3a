#include "fakes/fake_clipboard.h"

namespace larkscrib::fakes {

Result<std::vector<std::string>> FakeClipboard::read_file_list() {
  if (!files) return fail("no file list on the clipboard");
  return *files;
}

Result<platform::ClipboardImage> FakeClipboard::read_image() {
  if (!image) return fail("no image on the clipboard");
  return *image;
}

Result<std::string> FakeClipboard::read_text() {
  if (!text) return fail("no text on the clipboard");
  return *text;
}

void FakeClipboard::replace_content() {
  ++writes;
  text.reset();
  image.reset();
  files.reset();
}

Result<void> FakeClipboard::write_text(std::string_view value) {
  if (write_error) return fail(*write_error);
  replace_content();
  text = std::string(value);
  return {};
}

Result<void> FakeClipboard::write_image(const platform::ClipboardImage& value) {
  if (write_error) return fail(*write_error);
  replace_content();
  image = value;
  return {};
}

Result<void> FakeClipboard::write_file_list(const std::vector<std::string>& paths) {
  if (write_error) return fail(*write_error);
  replace_content();
  files = paths;
  return {};
}

}  // namespace larkscrib::fakes
