#pragma once
// One running instance per user: the first launch holds a lock and listens; a later launch
// hands it its command line and working folder and then leaves.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkscrib::platform {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

// The message a later launch sends: one line of JSON, {"args": [texts], "cwd": text}.
std::string launch_message(const SecondLaunch& launch);
// A later launch's message, or none when it is not an object with an array of texts "args"
// and a text "cwd".
std::optional<SecondLaunch> read_launch(std::string_view line);

// Held by the running instance for its whole life; destroying it stops listening.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// What claiming the instance found.
struct InstanceClaim {
  std::unique_ptr<InstanceLock> lock;  // the running instance is this one
  bool signalled_other = false;        // another instance runs and has been told of this launch
};

// Claims the instance named `name` in `dir` (the user's private runtime folder). When another
// process of the same user holds it, sends it `launch` and returns without a lock. Otherwise
// `on_second_launch` runs, on a listener thread, once for each later launch; only peers of the
// same user are heard, and a message that is malformed, too large or too slow is dropped with a
// warning.
Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, const std::string& name,
                                     const SecondLaunch& launch,
                                     std::function<void(SecondLaunch)> on_second_launch);

// This process's command line and working folder.
SecondLaunch this_launch();

}  // namespace larkscrib::platform
