/*
 * Keeps provider keys sealed and Base64-coded as JSON entries, and makes a device identifier when
 * none is stored. Storing a key runs seal, encode, set and save in that order; loading looks the
 * entry up and undoes the encoding and the seal. A store that does not open is an error, whereas
 * an entry that cannot be read counts as no key.
 */
#include "secrets/secrets.h"

#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/data_protection.h"
#include "store/store.h"

namespace larkscrib {
namespace {

constexpr std::string_view kSecretsFile = "secrets.json";
// An object, so that it is never mistaken for the plain string an earlier version stored.
constexpr std::string_view kProtectedMember = "protected";

// The prefix keeps provider entries apart from "device_id" in the same file: provider "abc" is
// kept under "api_key_abc".
std::string entry_key(std::string_view provider_id) {
  return "api_key_" + std::string(provider_id);
}

std::string to_base64(std::string_view bytes) {
  // The encoded length includes a terminating zero: 3 bytes need 4 characters and 1 more, so 5.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Decoding shrinks the text, 4 characters to at most 3 bytes, so a buffer of the text's size is
  // large enough.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  // The null arguments make this strict: no characters are skipped, and text left over after the
  // Base64 part is a failure.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The key held by an entry: a plain string as such, a protected object opened for this user.
std::optional<std::string> read_entry(platform::DataProtection& protection,
                                      const nlohmann::json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  // An object with a second member is refused even when the protected one is present.
  if (!entry.is_object() || entry.size() != 1) return std::nullopt;
  auto sealed_text = entry.find(kProtectedMember);
  if (sealed_text == entry.end() || !sealed_text->is_string()) return std::nullopt;
  auto sealed = from_base64(sealed_text->get_ref<const std::string&>());
  if (!sealed) return std::nullopt;
  auto plain = protection.unprotect(*sealed);
  if (!plain) return std::nullopt;
  return std::move(plain.value());
}

}  // namespace

Result<std::optional<std::string>> load_api_key(const SecretsServices& services,
                                                std::string_view provider_id) {
  auto store = open_store(services.stores, kSecretsFile);
  if (!store) return fail(store.error());
  auto entry = (*store)->get(entry_key(provider_id));
  // A missing entry is a success without a key, which callers can tell from a store that failed to
  // open.
  if (!entry) return std::optional<std::string>();
  return read_entry(services.protection, *entry);
}

Result<void> store_api_key(const SecretsServices& services, std::string_view provider_id,
                           std::string_view key) {
  auto store = open_store(services.stores, kSecretsFile);
  if (!store) return fail(store.error());
  auto sealed = services.protection.protect(key);
  if (!sealed) return fail("Failed to protect the API key: " + sealed.error());
  (*store)->set(entry_key(provider_id), {{kProtectedMember, to_base64(*sealed)}});
  return (*store)->save();
}

Result<std::string> make_device_id(std::chrono::system_clock::time_point now,
                                   std::uint32_t process_id) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // Checked before the cast below, where -1 would turn into 18446744073709551615. One second after
  // the epoch with process 42 gives "device-1000000000-42".
  if (since_epoch.count() < 0) return fail("system clock reads earlier than the Unix epoch");
  return fmt::format("device-{}-{}", static_cast<std::uint64_t>(since_epoch.count()), process_id);
}

Result<std::string> get_or_create_device_id(StoreRegistry& stores) {
  auto store = open_store(stores, kSecretsFile);
  if (!store) return fail(store.error());
  // An entry that is not a string counts as missing and is overwritten below.
  if (auto stored = (*store)->get("device_id"); stored && stored->is_string()) {
    return stored->get<std::string>();
  }
  auto id =
      make_device_id(std::chrono::system_clock::now(), static_cast<std::uint32_t>(::getpid()));
  if (!id) return id;
  (*store)->set("device_id", *id);
  if (auto saved = (*store)->save(); !saved) return fail(saved.error());
  return id;
}

}  // namespace larkscrib
