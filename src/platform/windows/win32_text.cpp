/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into UTF-8 messages. Both
 * conversions call the API twice, first without a buffer to learn the length, then to fill a
 * string of that size. Error messages arrive as UTF-16 and pass through narrow before a caller's
 * label is put in front.
 */
#include "platform/windows/win32_text.h"

#include <fmt/format.h>
#include <windows.h>

namespace larkscrib::platform::win32 {

std::wstring widen(std::string_view utf8) {
  // The API rejects a source length of zero, so empty text returns before the call.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

std::string error_text(unsigned long code) {
  // The system allocates this buffer; LocalFree may release it only after narrow has copied the
  // text.
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || !buffer) return fmt::format("error {}", code);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string result = narrow(text);
  ::LocalFree(buffer);
  return result;
}

std::string last_error_text(std::string_view what) {
  return fmt::format("{}: {}", what, error_text(::GetLastError()));
}

}  // namespace larkscrib::platform::win32
