/*
 * Keeps the settings record as one member of a JSON store: loading gets and deserialises it,
 * saving serialises, sets and then saves.
 */
#include "settings/settings_store.h"

#include "store/store.h"

namespace larkscrib {
namespace {
constexpr std::string_view kSettingsFile = "settings.json";
constexpr const char* kSettingsKey = "app_settings";
}  // namespace

Result<AppSettings> load_settings(StoreRegistry& stores) {
  auto store = open_store(stores, kSettingsFile);
  if (!store) return fail(store.error());
  auto stored = (*store)->get(kSettingsKey);
  if (!stored) return AppSettings::defaults();
  auto settings = AppSettings::deserialize(*stored);
  // One unreadable field discards the whole record in favour of the defaults, and the message
  // saying why is dropped.
  if (!settings) return AppSettings::defaults();
  return std::move(settings.value());
}

Result<void> save_settings(StoreRegistry& stores, const AppSettings& settings) {
  auto store = open_store(stores, kSettingsFile);
  if (!store) return fail(store.error());
  (*store)->set(kSettingsKey, settings.serialize());
  return (*store)->save();
}

}  // namespace larkscrib
