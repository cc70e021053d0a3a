#pragma once
// The user's settings as the member "app_settings" of the store file "settings.json".

#include "common/result.h"
#include "settings/app_settings.h"

namespace larkscrib {

class StoreRegistry;

// The stored record; the defaults when none is stored or it does not read as a record. Fails
// only when the store cannot be opened. Logs nothing and writes nothing.
Result<AppSettings> load_settings(StoreRegistry& stores);

// Replaces the stored record and saves the file, keeping its other members. On a failed write
// the new record is still what later loads return in this run.
Result<void> save_settings(StoreRegistry& stores, const AppSettings& settings);

}  // namespace larkscrib
