// Addresses opened with ShellExecuteW. The shell runs whatever a text names (a program, a file,
// a folder) as readily as it opens an address, and hands the address to the handler through a
// command line built from the handler's registry entry, so only a web, mail or telephone address
// in one piece goes to it.
#include <fmt/format.h>
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "platform/url_opener.h"
#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace {

// The longest address that Windows' own URL functions accept.
constexpr std::size_t kMaxAddress = 2083;

std::string lower(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char ch) { return std::tolower(ch); });
  return lowered;
}

// Why the address may not go to the shell, or nothing.
std::optional<std::string> refusal(std::string_view url) {
  if (url.size() > kMaxAddress)
    return "it is longer than " + std::to_string(kMaxAddress) + " bytes";
  const auto colon = url.find(':');
  static constexpr std::array<std::string_view, 4> schemes{"http", "https", "mailto", "tel"};
  if (colon == std::string_view::npos ||
      std::ranges::find(schemes, lower(url.substr(0, colon))) == schemes.end()) {
    return std::string("it is not a web, mail or telephone address");
  }
  if (colon + 1 == url.size()) return std::string("it names nothing after its scheme");
  // A quote or a blank would end the address early on the handler's command line.
  const bool split = std::ranges::any_of(
      url, [](unsigned char ch) { return ch <= 0x20 || ch == 0x7F || ch == '"'; });
  if (split) return std::string("it holds a blank, a quote or a control character");
  return std::nullopt;
}

std::string shell_error(INT_PTR code) {
  if (code == SE_ERR_NOASSOC) return "no program is set to open such addresses";
  if (code == SE_ERR_ACCESSDENIED || code == SE_ERR_SHARE) return "access denied";
  return win32::error_text(static_cast<unsigned long>(code));
}

class ShellUrlOpener final : public UrlOpener {
 public:
  Result<void> open(std::string_view url) override {
    if (auto why = refusal(url)) return fail(fmt::format("refused to open {}: {}", url, *why));
    // Some handlers are reached through COM; the caller's own apartment, if any, stays.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(
        nullptr, L"open", win32::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (result > 32) return {};
    return fail(fmt::format("failed to open {}: {}", url, shell_error(result)));
  }
};

}  // namespace

std::unique_ptr<UrlOpener> make_url_opener() { return std::make_unique<ShellUrlOpener>(); }

}  // namespace larkscrib::platform
