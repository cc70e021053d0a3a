#pragma once
// The pages' way into the recording flows that the hotkeys and the tray use; the flows' error
// texts are the commands' failures. Neither touches the recording source.

#include "common/result.h"
#include "runtime/runtime.h"

namespace larkscrib {
class App;
class AppState;
}  // namespace larkscrib

namespace larkscrib::commands {

Task<Result<void>> start_recording(App& app, AppState& state);
Task<Result<void>> stop_recording(App& app, AppState& state);

}  // namespace larkscrib::commands
