// Addresses through ShellExecuteW: what may not go to the shell is refused before it, and what
// goes reaches the handler registered for its scheme whole.
#include <gtest/gtest.h>
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/url_opener.h"
#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;

TEST(ShellUrlOpener, RefusesWhatIsNotAWebMailOrTelephoneAddressInOnePiece) {
  const std::string not_an_address = "it is not a web, mail or telephone address";
  const std::string split = "it holds a blank, a quote or a control character";
  const struct {
    std::string url;
    std::string why;
  } cases[] = {
      {R"(C:\Windows\System32\calc.exe)", not_an_address},  // a drive letter is no scheme
      {"calc.exe", not_an_address},
      {R"(\\server\share\setup.exe)", not_an_address},
      {"file:///C:/Windows/System32/calc.exe", not_an_address},
      {"shell:startup", not_an_address},
      {"javascript:alert(1)", not_an_address},
      {"https:", "it names nothing after its scheme"},
      {R"(https://example.com" --user-data-dir=C:\x)", split},
      {"https://example.com --kiosk", split},
      {"mailto:a@example.com\r\nBcc: b@example.com", split},
      {std::string("tel:1\0"
                   "2",
                   7),
       split},
      {"https://example.com/" + std::string(2100, 'a'), "it is longer than 2083 bytes"},
  };
  auto opener = make_url_opener();
  for (const auto& [url, why] : cases) {
    const auto opened = opener->open(url);
    ASSERT_FALSE(opened.ok()) << url;
    EXPECT_EQ(opened.error(), fmt::format("refused to open {}: {}", url, why));
  }
}

// The stand-in handler beside the test program.
std::wstring probe_path() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / "url_handler_probe.exe").wstring();
}

// A handler for "tel" addresses of the test's own that writes the address it was given, then
// sets an event of the test's. It goes into the user's classes, where Windows looks first, and
// where allowed into the machine's, the only ones that Wine reads.
class TelephoneHandler : public ::testing::Test {
 protected:
  TelephoneHandler() {
    const std::wstring command =
        L"\"" + probe_path() + L"\" \"" + output_.wstring() + L"\" \"" + event_name_ + L"\" \"%1\"";
    for (HKEY root : kRoots) {
      HKEY key = nullptr;
      if (::RegCreateKeyExW(root, (kKey + LR"(\shell\open\command)").c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        continue;
      }
      ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
      ::RegCloseKey(key);
      ::RegSetKeyValueW(root, kKey.c_str(), L"URL Protocol", REG_SZ, L"", sizeof(L""));
    }
  }
  ~TelephoneHandler() override {
    for (HKEY root : kRoots) ::RegDeleteTreeW(root, kKey.c_str());
    fs::remove(output_);
    if (written_) ::CloseHandle(written_);
  }

  // What the handler was given, once it has written it. The minute only bounds a handler that
  // never ran: under load Wine takes seconds to start one.
  std::string received() {
    if (::WaitForSingleObject(written_, 60'000) != WAIT_OBJECT_0) return "(the handler never ran)";
    std::ifstream file(output_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  const HKEY kRoots[2] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  const std::wstring kKey = LR"(Software\Classes\tel)";
  const fs::path output_ =
      fs::temp_directory_path() / fmt::format("larkscrib-tel-{}.txt", ::GetCurrentProcessId());
  const std::wstring event_name_ =
      L"Local\\larkscrib-tel-written-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE written_ = ::CreateEventW(nullptr, TRUE, FALSE, event_name_.c_str());
};

TEST_F(TelephoneHandler, ReceivesTheAddressWhole) {
  auto opener = make_url_opener();
  const auto opened = opener->open("TEL:+1-555-0100;ext=7");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(received(), "TEL:+1-555-0100;ext=7");
}

}  // namespace
}  // namespace larkscrib::platform
