#pragma once
// A shell plug-in: set up once when the shell is built, answers the page calls addressed to it
// as "plugin:<name>|<command>".

#include <string_view>

#include "app/invoke.h"
#include "common/result.h"

namespace larkscrib::shell {

class Shell;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs on the main thread, in registration order, before the event loop; an error stops the
  // shell from being built.
  virtual Result<void> setup(Shell&) { return {}; }
  // Runs on the main thread at shutdown, after the runtime has ended: releases what the plug-in
  // holds outside the process and stops its threads.
  virtual void shutdown() {}
  // Takes charge of `call` and returns true, or returns false (leaving `call` untouched) when the
  // plug-in has no such command.
  virtual bool handle(std::string_view command, Invoke& call) {
    (void)command;
    (void)call;
    return false;
  }
};

}  // namespace larkscrib::shell
