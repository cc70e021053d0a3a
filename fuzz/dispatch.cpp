// Page calls through the program's dispatcher: the command name, then a newline, then the
// argument text (JSON, or raw bytes when it is not). Every known command answers exactly once
// and every unknown one is left to the shell unanswered.
#include <cstdlib>
#include <variant>

#include "commands/invoke_handler.h"
#include "common/bounded_json.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hotkeys.h"
#include "fuzz_support.h"
#include "hotkey/hotkey.h"
#include "state/app_state.h"

using namespace larkscrib;

namespace {

Task<> no_flow() { co_return; }

// The async commands read no page argument; they start recordings and update checks, whose
// inputs are fuzzed where they are read.
bool is_async(std::string_view name) {
  for (const commands::Command& command : commands::catalogue()) {
    if (command.name == name) return std::holds_alternative<commands::AsyncRun>(command.run);
  }
  return false;
}

shell::InvokePayload payload_of(std::string_view text) {
  if (auto json = parse_bounded_json(text)) return std::move(*json);
  return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int quiet = (fuzz::silence_logging(), 0);
  (void)quiet;
  static const fuzz::ScratchFolder folder;
  const auto input = fuzz::as_text(data, size);
  const auto line_end = input.find('\n');
  const std::string name(input.substr(0, line_end));
  const auto arguments = line_end == std::string_view::npos ? "" : input.substr(line_end + 1);
  if (is_async(name)) return 0;

  fakes::FakeApp app(folder.fresh("data"));
  auto state = std::make_shared<AppState>();
  app.manage(state);
  const RecordingActions actions{no_flow, no_flow, no_flow, no_flow};
  app.manage(std::make_shared<RecordingActions>(actions));
  app.manage(fakes::make_fake_hotkeys(app, app.notifier(), actions, [state] {
               return state->settings();
             }).hotkeys);
  int answers = 0;
  shell::InvokeResolver resolver([&](bool, std::string text) {
    ++answers;
    if (!nlohmann::json::accept(text)) std::abort();  // every answer is JSON text
  });
  const bool handled = invoke_handler(app, {name, payload_of(arguments), "settings", resolver});
  if (handled != (answers == 1)) std::abort();
  return 0;
}
