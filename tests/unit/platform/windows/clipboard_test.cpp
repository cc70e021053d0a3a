// The Windows clipboard through the system (Wine's clipboard in the test runs), and the bitmap
// and file-list formats against hand-made bytes.
#include <gtest/gtest.h>
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <shlobj.h>

#include <cstring>

#include "fakes/fake_main_loop.h"
#include "platform/windows/win32_clipboard.h"

namespace larkscrib::platform {
namespace {

TEST(Win32Clipboard, EachKindRoundTripsAndReplacesTheOthers) {
  fakes::FakeMainLoop loop;  // the Windows clipboard is used from any thread
  auto clipboard = make_clipboard(loop);
  const std::string text = "Grüße, ✓ line\r\nnext";
  ASSERT_TRUE(clipboard->write_text(text).ok());
  EXPECT_EQ(clipboard->read_text().value(), text);
  EXPECT_FALSE(clipboard->read_image().ok());

  // Three columns and two rows, so a mirrored or transposed copy differs.
  ClipboardImage image{3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i) {
    image.rgba.insert(image.rgba.end(), {i, std::uint8_t(10 * i), std::uint8_t(200 - i), 128});
  }
  ASSERT_TRUE(clipboard->write_image(image).ok());
  EXPECT_EQ(clipboard->read_image().value(), image);
  EXPECT_FALSE(clipboard->read_text().ok());
  EXPECT_FALSE(clipboard->write_image({2, 2, {1, 2, 3}}).ok());

  const std::vector<std::string> paths = {R"(C:\Users\me\a.wav)", R"(D:\Grüße\b c.txt)"};
  ASSERT_TRUE(clipboard->write_file_list(paths).ok());
  EXPECT_EQ(clipboard->read_file_list().value(), paths);
  EXPECT_FALSE(clipboard->read_text().ok());
}

TEST(DibFormat, ReadsBothRowOrdersAndOpaqueBgrAndRefusesDamage) {
  // 2 x 2 at 24 bits per pixel: rows padded to 8 bytes, top-down (negative height).
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 2;
  header.biHeight = -2;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  std::string dib(reinterpret_cast<const char*>(&header), sizeof header);
  dib += std::string("\x01\x02\x03\x04\x05\x06\0\0", 8);  // top row, BGR
  dib += std::string("\x07\x08\x09\x0a\x0b\x0c\0\0", 8);
  const ClipboardImage expected{2, 2, {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}};
  EXPECT_EQ(win32::dib_to_image(dib).value(), expected);

  // The same image bottom-up at 32 bits with the fourth byte left zero, as most programs write.
  header.biHeight = 2;
  header.biBitCount = 32;
  std::string bottom_up(reinterpret_cast<const char*>(&header), sizeof header);
  bottom_up += std::string("\x07\x08\x09\0\x0a\x0b\x0c\0", 8);
  bottom_up += std::string("\x01\x02\x03\0\x04\x05\x06\0", 8);
  EXPECT_EQ(win32::dib_to_image(bottom_up).value(), expected);

  EXPECT_FALSE(win32::dib_to_image(bottom_up.substr(0, bottom_up.size() - 1)).ok());
  EXPECT_FALSE(win32::dib_to_image(dib.substr(0, 10)).ok());
  header.biHeight = 1 << 20;  // far more rows than the bytes hold
  EXPECT_FALSE(
      win32::dib_to_image(std::string(reinterpret_cast<const char*>(&header), sizeof header)).ok());
}

TEST(DropListFormat, IsTheWidePathsAfterTheHeaderClosedByAnEmptyOne) {
  const std::string bytes = win32::paths_to_drop_list({"C:\\a", "b"});
  DROPFILES header;
  std::memcpy(&header, bytes.data(), sizeof header);
  EXPECT_EQ(header.pFiles, sizeof(DROPFILES));
  EXPECT_TRUE(header.fWide);
  const std::wstring_view paths(reinterpret_cast<const wchar_t*>(bytes.data() + sizeof header),
                                (bytes.size() - sizeof header) / 2);
  EXPECT_EQ(paths, std::wstring_view(L"C:\\a\0b\0\0", 8));
}

}  // namespace
}  // namespace larkscrib::platform
