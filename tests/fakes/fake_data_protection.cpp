/*
 * Seals text by prefixing the user's name and scrambling the bytes, and opens it only when that
 * prefix matches. A refusal, once set, stops both directions before any data is looked at.
 */
#include "fakes/fake_data_protection.h"

namespace larkscrib::fakes {
namespace {

// XOR with a constant undoes itself, so one function serves both ways: 0x41 becomes 0x1b, then
// 0x41 again.
std::string scramble(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(c ^ 0x5a);
  return out;
}

}  // namespace

Result<std::string> FakeDataProtection::protect(std::string_view plain) {
  std::lock_guard lock(mutex_);
  if (refusal_) return fail(*refusal_);
  return "sealed:" + user_ + ":" + scramble(plain);
}

Result<std::string> FakeDataProtection::unprotect(std::string_view sealed) {
  std::lock_guard lock(mutex_);
  if (refusal_) return fail(*refusal_);
  std::string prefix = "sealed:" + user_ + ":";
  if (sealed.substr(0, prefix.size()) != prefix) return fail("sealed for another user");
  return scramble(sealed.substr(prefix.size()));
}

void FakeDataProtection::refuse(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(reason);
}

}  // namespace larkscrib::fakes
