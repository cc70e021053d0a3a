/*
 * Serves a clipboard from three optional fields, one per kind of content. Reads fail when their
 * field is empty, while a write clears all three before setting its own, so afterwards only the
 * kind last written remains.
 */
#include "fakes/fake_clipboard.h"

namespace larkscrib::fakes {

Result<std::vector<std::string>> FakeClipboard::read_file_list() {
  std::lock_guard lock(*mutex_);
  if (!files) return fail("no file list on the clipboard");
  return *files;
}

Result<platform::ClipboardImage> FakeClipboard::read_image() {
  std::lock_guard lock(*mutex_);
  if (!image) return fail("no image on the clipboard");
  return *image;
}

Result<std::string> FakeClipboard::read_text() {
  std::lock_guard lock(*mutex_);
  if (!text) return fail("no text on the clipboard");
  return *text;
}

// The caller must already hold the lock; taking it here again would deadlock.
void FakeClipboard::replace_content() {
  ++writes;
  text.reset();
  image.reset();
  files.reset();
}

Result<void> FakeClipboard::write_text(std::string_view value) {
  std::lock_guard lock(*mutex_);
  // Comes before the replacement, so a refused write keeps the old content and does not count in
  // `writes`.
  if (write_error) return fail(*write_error);
  replace_content();
  text = std::string(value);
  return {};
}

Result<void> FakeClipboard::write_image(const platform::ClipboardImage& value) {
  std::lock_guard lock(*mutex_);
  if (write_error) return fail(*write_error);
  replace_content();
  image = value;
  return {};
}

Result<void> FakeClipboard::write_file_list(const std::vector<std::string>& paths) {
  std::lock_guard lock(*mutex_);
  if (write_error) return fail(*write_error);
  replace_content();
  files = paths;
  return {};
}

}  // namespace larkscrib::fakes
