/*
 * Opens a URL with the desktop's default handler through GIO and turns a refusal into an error
 * that names the address and the cause.
 */
#include <fmt/format.h>
#include <gio/gio.h>

#include <string>

#include "platform/url_opener.h"

namespace larkscrib::platform {

namespace {

class GioUrlOpener final : public UrlOpener {
 public:
  Result<void> open(std::string_view url) override {
    // GIO wants a null-terminated string, which a string_view does not promise.
    const std::string address(url);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
    std::string cause = error ? error->message : "no handler";
    g_clear_error(&error);
    return fail(fmt::format("failed to open {}: {}", address, cause));
  }
};

}  // namespace

std::unique_ptr<UrlOpener> make_url_opener() { return std::make_unique<GioUrlOpener>(); }

}  // namespace larkscrib::platform
