#pragma once

#include <string>
#include <vector>

namespace larkscrib::platform::win32 {

// The command line that hands `program` and `args` over unchanged to a program that parses it
// with the C runtime's rules (quotes and the backslashes before them escaped).
std::wstring command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace larkscrib::platform::win32
