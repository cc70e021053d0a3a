// The store files as they lie on disk ("settings.json", "secrets.json"), read through the
// store: whatever a file holds, loading answers and saving writes a store that reads back, and
// a file that holds no store is first kept, byte for byte, beside it.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/bounded_json.h"
#include "fakes/fake_app.h"
#include "fuzz_support.h"
#include "secrets/secrets.h"
#include "settings/settings_store.h"

using namespace larkscrib;

namespace {

// One application for the run (its threads are slow to start under the sanitizers) whose store
// registry starts empty for each input, as a new process would.
class StoreApp : public fakes::FakeApp {
 public:
  using FakeApp::FakeApp;
  StoreRegistry& stores() override { return *stores_; }
  void restart() { stores_ = std::make_unique<StoreRegistry>(app_data_dir()); }

 private:
  std::unique_ptr<StoreRegistry> stores_ = std::make_unique<StoreRegistry>(app_data_dir());
};

// How many files beside `file` are kept copies of it holding `bytes`, and whether any other
// copy is there.
bool kept_once(const std::filesystem::path& file, std::string_view bytes) {
  const std::string prefix = file.filename().string() + ".unreadable-";
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}) != bytes) return false;
    ++copies;
  }
  return copies == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int quiet = (fuzz::silence_logging(), 0);
  (void)quiet;
  static const fuzz::ScratchFolder folder;
  static StoreApp app(folder.path() / "data");
  const auto data_dir = folder.fresh("data");
  const auto bytes = fuzz::as_text(data, size);
  fuzz::write_file(data_dir / "settings.json", bytes);
  fuzz::write_file(data_dir / "secrets.json", bytes);

  app.restart();
  auto settings = load_settings(app.stores());
  if (!settings) std::abort();  // the store opens whatever the file holds
  (void)load_api_key({app.stores(), app.data_protection()}, "openai");
  const auto content = parse_bounded_json(bytes);
  if (!content || !content->is_object()) {
    if (!kept_once(data_dir / "settings.json", bytes)) std::abort();
    if (!kept_once(data_dir / "secrets.json", bytes)) std::abort();
  }
  if (!get_or_create_device_id(app.stores())) std::abort();
  if (!save_settings(app.stores(), *settings)) std::abort();
  if (!store_api_key({app.stores(), app.data_protection()}, "openai", "sk-fuzz")) std::abort();

  // What was saved reads back in a new run.
  app.restart();
  auto reread = load_settings(app.stores());
  if (!reread || *reread != *settings) std::abort();
  auto key = load_api_key({app.stores(), app.data_protection()}, "openai");
  if (!key || *key != std::optional<std::string>("sk-fuzz")) std::abort();
  return 0;
}
