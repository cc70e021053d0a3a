/*
 * Turns the embedded configuration text into a typed record. Nested schemas describe its shape,
 * the strict reader checks the text against them, and the parser then copies the values into the
 * struct. The loader does this once, on first use, and ends the program when the text is invalid.
 */
#include "app_config/app_config.h"

#include <spdlog/spdlog.h>

#include <array>

#include "app_config/record_reader.h"
#include "common/fatal.h"

namespace larkscrib {
namespace embedded {
extern const std::string_view app_config_json;
}

namespace {

using record_reader::Field;
using record_reader::Kind;
using record_reader::Schema;

constexpr std::array kAppInfoFields = {Field{"name", Kind::String},
                                       Field{"description", Kind::String}};
constexpr Schema kAppInfo{"AppInfo", kAppInfoFields};
constexpr std::array kLinksFields = {Field{"website", Kind::String},
                                     Field{"changelog", Kind::String}};
constexpr Schema kLinks{"Links", kLinksFields};
constexpr std::array kBackendFields = {Field{"url", Kind::String}};
constexpr Schema kBackend{"Backend", kBackendFields};
// These fields hold the addresses of the schemas above, so a nested schema has to be defined
// before the record that contains it.
constexpr std::array kAppConfigFields = {Field{"app", Kind::Record, &kAppInfo},
                                         Field{"links", Kind::Record, &kLinks},
                                         Field{"backend", Kind::Record, &kBackend}};
constexpr Schema kAppConfig{"AppConfig", kAppConfigFields};

}  // namespace

Result<AppConfig> parse_app_config(std::string_view text) {
  auto read = record_reader::read(text, kAppConfig);
  if (!read) return fail("app.config.json is invalid: " + read.error());
  // The reader has already checked presence and kind, so at() finds its keys and get() meets the
  // right types.
  const auto& v = *read;
  return AppConfig{
      .app = {.name = v.at("app").at("name").get<std::string>(),
              .description = v.at("app").at("description").get<std::string>()},
      .links = {.website = v.at("links").at("website").get<std::string>(),
                .changelog = v.at("links").at("changelog").get<std::string>()},
      .backend = {.url = v.at("backend").at("url").get<std::string>()},
  };
}

const AppConfig& load_app_config() {
  // A local static is initialized once: threads that arrive during the first call wait for it.
  static const AppConfig config = [] {
    auto parsed = parse_app_config(embedded::app_config_json);
    if (!parsed) {
      spdlog::error("{}", parsed.error());
      fatal(parsed.error());
    }
    return std::move(parsed).value();
  }();
  return config;
}

}  // namespace larkscrib
