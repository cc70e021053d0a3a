#include "commands/recording_commands.h"

#include "state/app_state.h"
#include "state_machine/recording_flows.h"

namespace larkscrib::commands {

// Each flow gets its own copy of the shared handles, so that it owns what it uses.
Task<Result<void>> start_recording(App& app, AppState& state) {
  return start_recording_flow(app, state);
}

Task<Result<void>> stop_recording(App& app, AppState& state) {
  return stop_recording_flow(app, state);
}

}  // namespace larkscrib::commands
