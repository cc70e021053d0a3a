#pragma once
// Protection in memory: sealed data names the user it was made for and never holds the plain
// bytes as they were; another user's data does not open. Can be told to refuse.

#include <mutex>
#include <optional>
#include <string>

#include "platform/data_protection.h"

namespace larkscrib::fakes {

class FakeDataProtection : public platform::DataProtection {
 public:
  explicit FakeDataProtection(std::string user = "user") : user_(std::move(user)) {}

  Result<std::string> protect(std::string_view plain) override;
  Result<std::string> unprotect(std::string_view sealed) override;

  // Every later call fails with this text; nullopt works again.
  void refuse(std::optional<std::string> reason);

 private:
  std::string user_;
  std::mutex mutex_;
  std::optional<std::string> refusal_;
};

}  // namespace larkscrib::fakes
