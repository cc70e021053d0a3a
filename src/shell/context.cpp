/*
 * Turns compile-time constants into the Context the shell starts from, and does that work on a
 * thread with a large stack of its own. build_generated_context hands generated_context to
 * build_on_context_thread, which runs it through run_on_thread_with_stack and waits for the
 * result. Bad constants come back as a failed Result and an exception is carried across the join;
 * build_on_context_thread turns both into a fatal exit, so its caller receives a complete Context.
 */
#include "shell/context.h"

#include <curl/curl.h>
#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "common/fatal.h"

namespace larkscrib::shell {
namespace {

constexpr std::string_view kProductName = "larkscrib";
// Must stay readable by parse_semantic_version, or generated_context fails and start-up ends.
constexpr std::string_view kVersion = "0.2.9";
constexpr std::string_view kIdentifier = "app.larkscrib";
constexpr std::string_view kAuthors = "The LarkScrib developers";
constexpr std::string_view kDevelopmentAddress = "http://localhost:1420/";
constexpr std::string_view kFrontendFolder = "../dist";
constexpr std::array<std::string_view, 5> kBundleIcons = {"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.icns",
                                                          "icons/icon.ico"};
constexpr std::string_view kDescription =
    "Voice to text for AI prompts. Press a button, speak, and your prompt appears instantly.";
// Appended as it stands to LARKSCRIB_UPDATER_URL by plain concatenation, so the double braces
// reach the updater settings literally.
constexpr std::string_view kUpdatePath =
    "/api/v1/update/check?current_version={{current_version}}&target={{target}}-{{arch}}";
// The thread-creation message in build_on_context_thread spells this size out, so change both
// together.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "app-context";  // at most 15 characters
constexpr const char* kPanicked = "the generated context panicked during its creation";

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
        // A height of 10 gives top 3 and bottom 13: rows 3 to 12 get the full 250, rows 2 and 13
        // get 250 * 2 / 5 = 100.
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

// Static storage matters here: WindowIcon holds a span over these bytes, so they must outlive
// every Context.
constexpr std::array<std::uint8_t, 16 * 16 * 4> kWindowIcon = draw_window_icon();

nlohmann::ordered_json updater_settings() {
  nlohmann::ordered_json updater;
  // The braces make this a JSON array with one string, not a bare string.
  updater["endpoints"] = {std::string(LARKSCRIB_UPDATER_URL) + std::string(kUpdatePath)};
  updater["pubkey"] = LARKSCRIB_UPDATER_PUBKEY;
  return updater;
}

// One part of a parsed address; the empty text when it is absent.
std::string address_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  // curl allocated the text, so it is copied before curl_free releases it.
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

Result<WebAddress> parse_web_address(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return fail("out of memory");
  // curl needs a terminated string, which a string_view does not promise.
  const std::string owned(text);
  if (const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0);
      parsed != CURLUE_OK) {
    return fail(curl_url_strerror(parsed));
  }
  const std::string port = address_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::uint16_t number = 0;
  // Empty port text leaves number at 0.
  std::from_chars(port.data(), port.data() + port.size(), number);
  return WebAddress{address_part(url.get(), CURLUPART_SCHEME),
                    address_part(url.get(), CURLUPART_HOST), number,
                    address_part(url.get(), CURLUPART_PATH)};
}

Result<Context> generated_context(AssetTable assets) {
  Result<WebAddress> development = parse_web_address(kDevelopmentAddress);
  if (!development) return fail("invalid development address: " + development.error());
  std::optional<SemanticVersion> version = parse_semantic_version(kVersion);
  if (!version) return fail("invalid package version: " + std::string(kVersion));
  return Context{
      .identity = {std::string(kProductName), std::string(kVersion), std::string(kIdentifier)},
      .build = {std::move(development).value(), std::string(kFrontendFolder),
                std::vector<std::string>(kBundleIcons.begin(), kBundleIcons.end())},
      .plugin_settings = {{"updater", updater_settings()}},
      .package = {std::string(kProductName), *version, std::string(kAuthors),
                  std::string(kDescription)},
      .default_window_icon = {kWindowIcon},
      .permissions = PermissionAuthority(permission_catalogue(), app_capability()),
      .assets = std::move(assets),
  };
}

Result<void> run_on_thread_with_stack(const char* name, std::size_t stack_bytes,
                                      const std::function<void()>& work) {
  // Lives on the caller's stack and is shared with the new thread by pointer; the join below keeps
  // it alive long enough.
  struct Job {
    const char* name;
    const std::function<void()>& work;
    std::exception_ptr thrown;
  } job{name, work, nullptr};
  auto trampoline = [](void* argument) -> void* {
    auto& job = *static_cast<Job*>(argument);
    pthread_setname_np(pthread_self(), job.name);
    try {
      job.work();
    } catch (...) {
      job.thrown = std::current_exception();  // an exception must not end the thread abruptly
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return fail(std::strerror(error));
  error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  // Skipped when the stack size was refused, so the first error is the one reported.
  if (error == 0) error = pthread_create(&thread, &attributes, trampoline, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));
  pthread_join(thread, nullptr);
  // Read after the join, so the thread's write to thrown is complete.
  if (job.thrown) std::rethrow_exception(job.thrown);
  return {};
}

Context build_on_context_thread(const std::function<Result<Context>()>& build) {
  // Optional because nothing exists to hold until the thread has run build.
  std::optional<Result<Context>> built;
  Result<void> ran;
  try {
    ran = run_on_thread_with_stack(kContextThreadName, kContextStackBytes,
                                   [&] { built.emplace(build()); });
  } catch (const std::exception& e) {
    fatal(std::string(kPanicked) + ": " + e.what());
  } catch (...) {
    fatal(kPanicked);
  }
  // Checked before built is touched: when the thread never started, built is still empty.
  if (!ran) fatal("unable to create thread with 8MiB stack: " + ran.error());
  if (!built->ok()) fatal("failed to build the application context: " + built->error());
  return std::move(*built).value();
}

Context build_generated_context(AssetTable assets) {
  // Capturing by reference works because the call waits for the thread; moving works because build
  // runs once.
  return build_on_context_thread([&] { return generated_context(std::move(assets)); });
}

}  // namespace larkscrib::shell
