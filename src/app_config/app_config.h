#pragma once
// The program's own configuration, compiled into it as "app.config.json".

#include <string>
#include <string_view>

#include "common/result.h"

namespace larkscrib {

struct AppInfo {
  std::string name;
  std::string description;
  bool operator==(const AppInfo&) const = default;
};

struct Links {
  std::string website;
  std::string changelog;
  bool operator==(const Links&) const = default;
};

struct Backend {
  std::string url;  // base address, no trailing slash
  bool operator==(const Backend&) const = default;
};

struct AppConfig {
  AppInfo app;
  Links links;
  Backend backend;
  bool operator==(const AppConfig&) const = default;
};

// Reads a configuration text strictly (every key required, none twice, texts only). The error
// reads "app.config.json is invalid: " and the fault with its line and column.
Result<AppConfig> parse_app_config(std::string_view text);

// The embedded configuration, parsed on the first call from any thread; an invalid text ends
// the program. The record lives until the process ends.
const AppConfig& load_app_config();

}  // namespace larkscrib
