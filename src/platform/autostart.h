#pragma once
// Launch at login: an entry that starts the installed program when the user logs in.

#include <memory>

#include "common/result.h"

namespace larkscrib::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;

  // Whether the entry is present; an error when that cannot be told.
  virtual Result<bool> is_enabled() = 0;
  // Writes the entry (again), starting the running program's executable.
  virtual Result<void> enable() = 0;
  // Removes the entry; nothing to do when there is none.
  virtual Result<void> disable() = 0;
};

// The platform's entry. On Linux: the XDG autostart file
// $XDG_CONFIG_HOME/autostart/larkscrib.desktop, which starts the running executable by its
// resolved path.
std::unique_ptr<Autostart> make_autostart();

}  // namespace larkscrib::platform
