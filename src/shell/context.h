#pragma once
// The record the shell is built from: who the application is, its updater settings, the icon
// of its windows and the pages it serves. Every value is fixed when the program is built.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/semantic_version.h"
#include "shell/assets.h"
#include "shell/permissions.h"

namespace larkscrib::shell {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;  // also the name of the application's data folder
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;  // read by nothing in the program
  std::string description;
};

// An absolute web address taken apart.
struct WebAddress {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;

  bool operator==(const WebAddress&) const = default;
};

// "scheme://host[:port]/path" with the scheme's default port when none is written; fails with
// the parser's text for anything that is not an absolute address.
Result<WebAddress> parse_web_address(std::string_view text);

// Settings of the build and the packaging that the running program never reads: a development
// build loads its pages from the development server instead of the embedded ones, and packaging
// takes the installer's and the executable's icons from the bundle list.
struct BuildSettings {
  WebAddress development_address;
  std::string frontend_folder;  // the front end's build output, relative to the back end's sources
  std::vector<std::string> bundle_icons;
};

// 16 x 16 pixels, RGBA with 8 bits per channel, rows from top to bottom.
struct WindowIcon {
  static constexpr int width = 16;
  static constexpr int height = 16;
  std::span<const std::uint8_t> rgba;  // constant data, referenced in place
};

struct Context {
  AppIdentity identity;
  BuildSettings build;
  // Plug-in name to its settings; only "updater", holding "endpoints" then "pubkey".
  std::map<std::string, nlohmann::ordered_json> plugin_settings;
  PackageInfo package;
  WindowIcon default_window_icon;
  // Decides which "plugin:" commands pages may call.
  PermissionAuthority permissions;
  AssetTable assets;
};

// Assembles the context from constant data; fails only when that data is malformed.
Result<Context> generated_context(AssetTable assets);

// Runs `build` on the context thread, named "app-context", with an 8 MiB stack and waits for it.
// Ends the process with code 101 and one line on standard error when the thread cannot be
// created (with the system's error), `build` fails, or it throws anything at all.
Context build_on_context_thread(const std::function<Result<Context>()>& build);

// build_on_context_thread over generated_context.
Context build_generated_context(AssetTable assets);

// Runs `work` on a new thread called `name` (at most 15 characters) with a stack of
// `stack_bytes` and waits for it to finish. Fails with the system's error when the thread cannot
// be created (then `work` has not run); an exception thrown by `work` is rethrown here.
Result<void> run_on_thread_with_stack(const char* name, std::size_t stack_bytes,
                                      const std::function<void()>& work);

}  // namespace larkscrib::shell
