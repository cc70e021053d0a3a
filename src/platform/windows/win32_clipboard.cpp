// The Windows clipboard. Calls open it without an owner window, so any thread may make them;
// another program holding it open makes a call wait a little and then fail.
#include "platform/windows/win32_clipboard.h"

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <shlobj.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace win32 {
namespace {

using namespace std::chrono_literals;

// Holds the clipboard open while it lives.
class OpenClipboard {
 public:
  OpenClipboard() {
    // Up to 20 tries with a 10 ms pause after each failure, so a clipboard that stays busy costs
    // the caller about 200 ms or more before the error.
    for (int attempt = 0; attempt < 20 && !open_; ++attempt) {
      // The leading `::` is needed: inside this class the plain name means the class, not the
      // system call.
      open_ = ::OpenClipboard(nullptr);
      if (!open_) std::this_thread::sleep_for(10ms);
    }
    if (!open_) error_ = last_error_text("the clipboard is in use by another program");
  }
  ~OpenClipboard() {
    if (open_) ::CloseClipboard();
  }
  explicit operator bool() const { return open_; }
  const std::string& error() const { return error_; }

 private:
  bool open_ = false;
  std::string error_;
};

// The bytes of one format, or an error when the clipboard holds no such content.
Result<std::string> read_format(UINT format, std::string_view what) {
  // Must outlive the copy below: the data handle belongs to the clipboard and is only good while
  // it stays open.
  OpenClipboard clipboard;
  if (!clipboard) return fail(clipboard.error());
  HANDLE data = ::GetClipboardData(format);
  if (!data) return fail("the clipboard holds no " + std::string(what));
  const void* bytes = ::GlobalLock(data);
  if (!bytes) return fail(last_error_text("cannot read the clipboard"));
  // GlobalSize may exceed the size the writer asked for, so the copy can end in extra bytes.
  // Callers find the real end themselves, by a NUL or by the sizes in a header.
  std::string copy(static_cast<const char*>(bytes), ::GlobalSize(data));
  ::GlobalUnlock(data);
  return copy;
}

// Replaces the clipboard's content with `bytes` in `format`.
Result<void> write_format(UINT format, std::string_view bytes) {
  // SetClipboardData requires a movable block. It is filled before the clipboard is opened, which
  // keeps the time other programs are locked out short.
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!memory) return fail(last_error_text("cannot allocate clipboard memory"));
  std::memcpy(::GlobalLock(memory), bytes.data(), bytes.size());
  ::GlobalUnlock(memory);
  OpenClipboard clipboard;
  if (!clipboard) {
    ::GlobalFree(memory);
    return fail(clipboard.error());
  }
  ::EmptyClipboard();
  // Ownership passes to the system only on success, so a refused block is still freed here. The
  // clear has come first by then, so a failure does not bring the old content back.
  if (!::SetClipboardData(format, memory)) {
    ::GlobalFree(memory);
    return fail(last_error_text("cannot write the clipboard"));
  }
  return {};  // the clipboard owns the memory now
}

// Keeps no state between calls. Each read takes a copy and parses it after the clipboard is closed
// again.
class Win32Clipboard final : public Clipboard {
 public:
  Result<std::vector<std::string>> read_file_list() override {
    auto bytes = read_format(CF_HDROP, "file list");
    if (!bytes) return fail(bytes.error());
    if (bytes->size() < sizeof(DROPFILES)) return fail("the clipboard's file list is damaged");
    DROPFILES header;
    std::memcpy(&header, bytes->data(), sizeof header);
    // A list of non-wide paths is refused too. An offset equal to the block's size passes, yields
    // no paths and ends in the error after the loop.
    if (!header.fWide || header.pFiles < sizeof header || header.pFiles > bytes->size()) {
      return fail("the clipboard's file list is damaged");
    }
    // Wide paths, each closed by a NUL, up to an empty one; reads stop at the block's end.
    std::vector<std::string> paths;
    std::wstring path;
    // Steps by one two-byte unit, and `at + 1` keeps both bytes inside the block. The units a,
    // NUL, b, NUL, NUL give the paths "a" and "b"; a last path without its NUL is dropped.
    for (std::size_t at = header.pFiles; at + 1 < bytes->size(); at += 2) {
      wchar_t c = 0;
      std::memcpy(&c, bytes->data() + at, 2);
      if (c != L'\0') {
        path.push_back(c);
      } else if (path.empty()) {
        break;
      } else {
        paths.push_back(narrow(path));
        path.clear();
      }
    }
    if (paths.empty()) return fail("the clipboard holds no file list");
    return paths;
  }

  Result<ClipboardImage> read_image() override {
    auto bytes = read_format(CF_DIB, "image");
    if (!bytes) return fail(bytes.error());
    return dib_to_image(*bytes);
  }

  Result<std::string> read_text() override {
    auto bytes = read_format(CF_UNICODETEXT, "text");
    if (!bytes) return fail(bytes.error());
    std::wstring_view text(reinterpret_cast<const wchar_t*>(bytes->data()), bytes->size() / 2);
    // Cuts at the first NUL; without one, find gives npos and the whole text is kept.
    text = text.substr(0, text.find(L'\0'));
    return narrow(text);
  }

  Result<void> write_text(std::string_view text) override {
    const std::wstring wide = widen(text);
    // The extra unit is the NUL that c_str() guarantees; CF_UNICODETEXT readers rely on it to find
    // the end.
    return write_format(CF_UNICODETEXT,
                        std::string_view(reinterpret_cast<const char*>(wide.c_str()),
                                         (wide.size() + 1) * sizeof(wchar_t)));
  }

  Result<void> write_image(const ClipboardImage& image) override {
    // image_to_dib reads width * height * 4 bytes without checking, so a mismatch must be stopped
    // here.
    if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
      return fail("the image's pixels do not match its size");
    }
    return write_format(CF_DIB, image_to_dib(image));
  }

  Result<void> write_file_list(const std::vector<std::string>& paths) override {
    return write_format(CF_HDROP, paths_to_drop_list(paths));
  }
};

template <class T>
void append(std::string& bytes, const T& value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

std::string image_to_dib(const ClipboardImage& image) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = static_cast<LONG>(image.width);
  header.biHeight = static_cast<LONG>(image.height);  // positive: bottom-up
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = image.width * image.height * 4;
  std::string bytes;
  bytes.reserve(sizeof header + header.biSizeImage);
  append(bytes, header);
  // Testing before the decrement lets the unsigned counter run from height - 1 down to 0; a height
  // of 0 writes the header alone. Rows need no padding, as four-byte pixels already end on a
  // four-byte boundary.
  for (std::uint32_t row = image.height; row-- > 0;) {
    const std::uint8_t* pixel = image.rgba.data() + std::size_t{row} * image.width * 4;
    for (std::uint32_t x = 0; x < image.width; ++x, pixel += 4) {
      const char bgra[4] = {static_cast<char>(pixel[2]), static_cast<char>(pixel[1]),
                            static_cast<char>(pixel[0]), static_cast<char>(pixel[3])};
      bytes.append(bgra, 4);
    }
  }
  return bytes;
}

Result<ClipboardImage> dib_to_image(std::string_view dib) {
  BITMAPINFOHEADER header{};
  if (dib.size() < sizeof header) return fail("the clipboard's image is damaged");
  std::memcpy(&header, dib.data(), sizeof header);
  const int bits = header.biBitCount;
  const bool masks = header.biCompression == BI_BITFIELDS && bits == 32;
  // The limit of 32768 per side also makes it possible to negate a top-down height without
  // overflow.
  if ((bits != 24 && bits != 32) || (header.biCompression != BI_RGB && !masks) ||
      header.biWidth <= 0 || header.biHeight == 0 || header.biSize < sizeof header ||
      header.biWidth > 1 << 15 || header.biHeight > 1 << 15 || header.biHeight < -(1 << 15)) {
    return fail("the clipboard's image is in a format that is not read here");
  }
  const std::uint32_t width = static_cast<std::uint32_t>(header.biWidth);
  const bool bottom_up = header.biHeight > 0;
  const std::uint32_t height =
      static_cast<std::uint32_t>(bottom_up ? header.biHeight : -header.biHeight);
  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits take 9 bytes, so the stride
  // is 12.
  const std::size_t stride = (std::size_t{width} * bits / 8 + 3) & ~std::size_t{3};
  // Three colour masks follow a plain header with BI_BITFIELDS; they are the usual BGR order.
  const std::size_t offset = header.biSize + (masks && header.biSize == sizeof header ? 12 : 0);
  // The first test keeps the subtraction from wrapping below zero. Every row, the last included,
  // must be present with its padding.
  if (dib.size() < offset || (dib.size() - offset) / stride < height) {
    return fail("the clipboard's image is damaged");
  }
  ClipboardImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    // The result is top-down: with 3 bottom-up rows, y = 0 reads stored row 2.
    const std::uint32_t source_row = bottom_up ? height - 1 - y : y;
    const auto* source =
        reinterpret_cast<const std::uint8_t*>(dib.data() + offset + source_row * stride);
    std::uint8_t* target = image.rgba.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, source += bits / 8, target += 4) {
      target[0] = source[2];
      target[1] = source[1];
      target[2] = source[0];
      target[3] = bits == 32 ? source[3] : 255;
    }
  }
  // Most programs leave the fourth byte of BI_RGB pixels zero: such an image is opaque.
  bool any_alpha = false;
  for (std::size_t i = 3; i < image.rgba.size() && !any_alpha; i += 4) any_alpha = image.rgba[i];
  // An image that really is fully transparent therefore comes back opaque. 24-bit images never get
  // here, since their alpha was set to 255 above.
  if (!any_alpha) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  }
  return image;
}

// One path "C:\a" gives 20 header bytes, 10 for its four characters and NUL, and 2 for the closing
// NUL: 32 in all. An empty list gives 22 bytes, which read_file_list reports as no file list.
std::string paths_to_drop_list(const std::vector<std::string>& paths) {
  DROPFILES header{};
  header.pFiles = sizeof header;
  header.fWide = TRUE;
  std::string bytes;
  append(bytes, header);
  for (const auto& path : paths) {
    const std::wstring wide = widen(path);
    bytes.append(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
  }
  // A wide literal, so two bytes are added; this empty path is what ends the list for a reader.
  append(bytes, L'\0');
  return bytes;
}

}  // namespace win32

std::unique_ptr<Clipboard> make_clipboard(MainLoop& /*loop*/) {
  return std::make_unique<win32::Win32Clipboard>();
}

}  // namespace larkscrib::platform
