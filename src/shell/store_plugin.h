#pragma once
// The key-value store plug-in: keeps the open JSON store files of the application's data folder
// ("settings.json", "secrets.json"), one per file, for the life of the process.

#include "shell/plugin.h"
#include "store/store.h"

namespace larkscrib::shell {

class StorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }
  StoreRegistry& stores() { return stores_; }

 private:
  StoreRegistry stores_;
};

}  // namespace larkscrib::shell
