#pragma once
// The program's own page commands: the shell hands every call whose name does not start with
// "plugin:" to invoke_handler.

#include <span>

#include "app/invoke.h"
#include "commands/dispatch.h"

namespace larkscrib {

class App;

namespace commands {

// Every command with its arguments in decoding order.
std::span<const Command> catalogue();

}  // namespace commands

// True when the name is one of the program's commands, which then answers the call (a sync
// command before this returns, an async one from its task). False leaves the call unanswered
// for the shell's command-not-found failure.
bool invoke_handler(App& app, shell::Invoke invoke);

}  // namespace larkscrib
