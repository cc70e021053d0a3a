// Child processes on Windows: started without a console window, standard output through a
// pipe, standard error to the null device.
#include "platform/child_process.h"

#include <windows.h>

#include <array>

#include "platform/windows/command_line.h"
#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace {

// Quotes one argument for the C runtime's command-line parser.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote is escaped.
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(backslashes * 2, L'\\');
  text.push_back(L'"');
  return text;
}

struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
  }
};

}  // namespace

std::wstring win32::command_line(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = quoted(widen(program));
  for (const auto& argument : args) line += L" " + quoted(widen(argument));
  return line;
}

Result<std::string> run_capturing_output(const std::string& program,
                                         const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  if (!::CreatePipe(&read_end.value, &write_end.value, &inheritable, 0)) {
    return fail(win32::last_error_text("cannot create a pipe"));
  }
  ::SetHandleInformation(read_end.value, HANDLE_FLAG_INHERIT, 0);
  Handle null_device{::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                   0, nullptr)};

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device.value;
  startup.hStdOutput = write_end.value;
  startup.hStdError = null_device.value;
  PROCESS_INFORMATION process{};
  std::wstring line = win32::command_line(program, args);
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
    return fail(win32::last_error_text("cannot start " + program));
  }
  Handle process_handle{process.hProcess};
  Handle thread_handle{process.hThread};
  // Only the child holds the write end now, so the read ends when the child does.
  ::CloseHandle(write_end.value);
  write_end.value = nullptr;

  std::string output;
  std::array<char, 4096> buffer;
  DWORD got = 0;
  while (::ReadFile(read_end.value, buffer.data(), buffer.size(), &got, nullptr) && got > 0) {
    output.append(buffer.data(), got);
  }
  if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
    return fail(win32::last_error_text("cannot wait for " + program));
  }
  return output;
}

}  // namespace larkscrib::platform
