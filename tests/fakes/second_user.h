#pragma once
// A second local account, for what another user of the machine can do: made with useradd when
// the tests run as root and removed afterwards; otherwise unavailable, and the test skips.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace larkscrib::testing {

class SecondUser {
 public:
  SecondUser() : name_("lsk-peer-" + std::to_string(::getpid())) {
    if (::geteuid() != 0) return;
    // useradd refuses while another one holds the account files' lock, which other tests may
    // hold on a loaded machine for long: try again until a limit far beyond that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ids_ && std::chrono::steady_clock::now() < deadline) {
      if (std::system(
              ("useradd --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1")
                  .c_str()) == 0) {
        ids_ = read_ids();
      } else {
        ::usleep(100'000);
      }
    }
  }
  ~SecondUser() {
    if (ids_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  SecondUser(const SecondUser&) = delete;
  SecondUser& operator=(const SecondUser&) = delete;

  bool available() const { return ids_.has_value(); }
  static const char* unavailable_reason() {
    return "a second local user is made only when the tests run as root";
  }
  uid_t uid() const { return ids_->first; }

  // Runs `command` through the shell as this user; true when it succeeds.
  bool run(const std::string& command) const {
    auto line = "setpriv --reuid=" + std::to_string(ids_->first) +
                " --regid=" + std::to_string(ids_->second) + " --clear-groups -- sh -c '" +
                command + "'";
    return std::system(line.c_str()) == 0;
  }

 private:
  std::optional<std::pair<uid_t, gid_t>> read_ids() const {
    uid_t uid = 0;
    gid_t gid = 0;
    FILE* pipe = ::popen(("id -u " + name_ + " && id -g " + name_).c_str(), "r");
    if (!pipe) return std::nullopt;
    bool read = std::fscanf(pipe, "%u %u", &uid, &gid) == 2;
    ::pclose(pipe);
    if (!read) return std::nullopt;
    return std::pair{uid, gid};
  }

  std::string name_;
  std::optional<std::pair<uid_t, gid_t>> ids_;
};

}  // namespace larkscrib::testing
