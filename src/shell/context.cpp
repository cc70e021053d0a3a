#include "shell/context.h"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "common/fatal.h"

namespace larkscrib::shell {
namespace {

constexpr std::string_view kProductName = "larkscrib";
constexpr std::string_view kVersion = "0.2.9";
constexpr std::string_view kIdentifier = "app.larkscrib";
constexpr std::string_view kDescription =
    "Voice to text for AI prompts. Press a button, speak, and your prompt appears instantly.";
constexpr std::string_view kUpdatePath =
    "/api/v1/update/check?current_version={{current_version}}&target={{target}}-{{arch}}";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// A black square with five light vertical bars, 4, 8, 10, 8 and 4 pixels tall, centred and
// mirror-symmetric top to bottom; the row just past each bar end is half-lit to smooth it.
constexpr std::array<std::uint8_t, 16 * 16 * 4> draw_window_icon() {
  constexpr int bar_left[] = {1, 4, 7, 10, 13};
  constexpr int bar_height[] = {4, 8, 10, 8, 4};
  constexpr int bar_level[] = {180, 215, 250, 215, 180};
  std::array<std::uint8_t, 16 * 16 * 4> rgba{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      int level = 0;
      for (int bar = 0; bar < 5; ++bar) {
        if (x < bar_left[bar] || x > bar_left[bar] + 1) continue;
        const int top = 8 - bar_height[bar] / 2;
        const int bottom = 8 + bar_height[bar] / 2;  // one past the last lit row
        if (y >= top && y < bottom) level = bar_level[bar];
        if (y == top - 1 || y == bottom) level = bar_level[bar] * 2 / 5;
      }
      const int at = (y * 16 + x) * 4;
      rgba[at] = rgba[at + 1] = rgba[at + 2] = static_cast<std::uint8_t>(level);
      rgba[at + 3] = 255;
    }
  }
  return rgba;
}

constexpr std::array<std::uint8_t, 16 * 16 * 4> kWindowIcon = draw_window_icon();

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  return text.find_first_not_of(
             "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-.") ==
         std::string_view::npos;
}

nlohmann::ordered_json updater_settings() {
  nlohmann::ordered_json updater;
  updater["endpoints"] = {std::string(LARKSCRIB_UPDATER_URL) + std::string(kUpdatePath)};
  updater["pubkey"] = LARKSCRIB_UPDATER_PUBKEY;
  return updater;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (!valid_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    if (!valid_identifiers(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto first_dot = text.find('.');
  const auto second_dot = text.find('.', first_dot == text.npos ? text.npos : first_dot + 1);
  if (second_dot == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first_dot));
  auto minor = parse_number(text.substr(first_dot + 1, second_dot - first_dot - 1));
  auto patch = parse_number(text.substr(second_dot + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

Result<Context> generated_context(AssetTable assets) {
  std::optional<SemanticVersion> version = parse_semantic_version(kVersion);
  if (!version) return fail("invalid package version: " + std::string(kVersion));
  return Context{
      .identity = {std::string(kProductName), std::string(kVersion), std::string(kIdentifier)},
      .plugin_settings = {{"updater", updater_settings()}},
      .package = {std::string(kProductName), *version, std::string(kDescription)},
      .default_window_icon = {kWindowIcon},
      .permissions = PermissionAuthority(permission_catalogue(), app_capability()),
      .assets = std::move(assets),
  };
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  pthread_t thread;
  auto trampoline = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const bool started = sized && pthread_create(&thread, &attributes, trampoline,
                                               const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

Context build_generated_context(AssetTable assets) {
  std::optional<Result<Context>> built;
  const bool ran = run_on_thread_with_stack(kContextStackBytes, [&] {
    try {
      built.emplace(generated_context(std::move(assets)));
    } catch (const std::exception& e) {
      built.emplace(fail(e.what()));
    }
  });
  if (!ran) fatal("unable to create thread with 8MiB stack");
  if (!built->ok()) fatal("failed to build the application context: " + built->error());
  return std::move(*built).value();
}

}  // namespace larkscrib::shell
