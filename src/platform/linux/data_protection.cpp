/*
 * Seals strings with XChaCha20-Poly1305 under a master key kept in the desktop's Secret Service.
 * Sealing looks that key up or makes, stores and reads back a new one; opening only looks it up.
 * The key is fetched anew for each call, under a lock shared by the whole process, and its struct
 * is wiped afterwards. A locked keyring or a damaged key is reported as an error and never
 * answered with a new key, which could not open what the old one sealed.
 */
#include "platform/data_protection.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace larkscrib::platform {
namespace {

// First byte of all sealed data; `unprotect` refuses any other value, so a changed layout needs a
// new number.
constexpr unsigned char kFormat = 1;
// Authenticated with each message but not stored in it. Both directions must pass the same text:
// changing it makes data sealed earlier fail to open.
constexpr std::string_view kAssociatedData = "larkscrib provider key";
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// With SECRET_SCHEMA_NONE the schema's name takes part in the search, so renaming it would hide
// keys already stored. The "key" attribute tells apart master keys with different key names.
const SecretSchema kSchema = {
    "app.larkscrib.MasterKey",
    SECRET_SCHEMA_NONE,
    {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// The key material, wiped when it goes out of scope.
struct MasterKey {
  std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES> bytes{};
  ~MasterKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Takes ownership of `error` and frees it, so callers must not use it afterwards; null gives
// "unknown error".
std::string take_error(GError* error, std::string_view what) {
  std::string text = std::string(what) + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

constexpr std::string_view kLocked =
    "the keyring is locked; unlock it and try again (no new master key was made)";

// Every step from looking the key up to storing a new one runs under this lock, so threads of
// one process never make two keys.
std::mutex& key_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

Result<Ref<SecretService>> secret_service() {
  GError* error = nullptr;
  Ref<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!service) return fail(take_error(error, "Secret Service unavailable"));
  return service;
}

// True when the collection new items go to is locked: what it holds cannot be known.
Result<bool> default_collection_locked(SecretService* service) {
  GError* error = nullptr;
  Ref<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error) return fail(take_error(error, "Secret Service unavailable"));
  // With no default collection there is nothing to unlock, so this is false and the caller may go
  // on to make a key.
  return collection && secret_collection_get_locked(collection.get());
}

class SecretServiceProtection final : public DataProtection {
 public:
  explicit SecretServiceProtection(std::string key_name) : key_name_(std::move(key_name)) {
    // A constructor cannot return a Result, so the failure is kept here and reported by each later
    // call.
    if (sodium_init() < 0) sodium_ready_ = false;
  }

  Result<std::string> protect(std::string_view plain) override {
    if (!sodium_ready_) return fail("libsodium could not be initialised");
    MasterKey key;
    if (auto obtained = find_or_create(key); !obtained) return fail(obtained.error());
    // Format byte, nonce, ciphertext, tag: 1 + 24 + 16 bytes on top of the text, so 5 bytes of
    // text become 46.
    std::string sealed(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    out[0] = kFormat;
    // A fresh random nonce for each message, since a nonce must not repeat under one key. It is no
    // secret and travels in front of the ciphertext.
    randombytes_buf(out + 1, kNonceSize);
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + 1 + kNonceSize, nullptr, reinterpret_cast<const unsigned char*>(plain.data()),
        plain.size(), reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
        kAssociatedData.size(), nullptr, out + 1, key.bytes.data());
    return sealed;
  }

  Result<std::string> unprotect(std::string_view sealed) override {
    if (!sodium_ready_) return fail("libsodium could not be initialised");
    // The length check also protects the subtractions below, which are unsigned and would wrap.
    // The shortest valid input is 41 bytes, which is an empty text.
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kFormat) {
      return fail("protected data is damaged");
    }
    MasterKey key;
    Result<bool> found = false;
    {
      // The lock covers just the lookup, so it waits for a key that another thread is storing; the
      // decryption itself needs no lock.
      std::lock_guard lock(key_mutex());
      found = lookup(key);
    }
    // `!found` means the lookup itself failed, `!*found` that it worked and there is no key. No
    // key is made here, as a new one could not open existing data.
    if (!found) return fail(found.error());
    if (!*found) return fail("no master key in the Secret Service");
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealed.size() - 1 - kNonceSize - kTagSize, '\0');
    // The length passed in includes the tag, which is checked along with the associated data; a
    // wrong key or a changed byte ends in the error.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), nullptr, nullptr, in + 1 + kNonceSize,
            sealed.size() - 1 - kNonceSize,
            reinterpret_cast<const unsigned char*>(kAssociatedData.data()), kAssociatedData.size(),
            in + 1, key.bytes.data()) != 0) {
      return fail("protected data does not open with this user's key");
    }
    return plain;
  }

 private:
  // The stored key, else a new one stored and read back: when another process stored one at
  // the same time, the keyring holds only one of them, and that one is used.
  Result<void> find_or_create(MasterKey& key) const {
    std::lock_guard lock(key_mutex());
    auto found = lookup(key);
    if (!found) return fail(found.error());
    if (*found) return {};
    if (auto created = create(key); !created) return created;
    auto stored = lookup(key);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail("the Secret Service did not keep the master key");
    return {};
  }

  // Fills `key` from the Secret Service: true when found, false when the keyring is readable
  // and holds none. A locked keyring (its unlock prompt dismissed) is an error, never "none".
  Result<bool> lookup(MasterKey& key) const {
    auto service = secret_service();
    if (!service) return fail(service.error());
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(&kSchema, "key", key_name_.c_str(), nullptr);
    // SEARCH_ALL returns every match so that the oldest can be picked, UNLOCK may prompt the user,
    // and LOAD_SECRETS fetches the values that are read below.
    ItemList found{secret_service_search_sync(
        service->get(), &kSchema, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error)};
    g_hash_table_unref(attributes);
    if (error) return fail(take_error(error, "Secret Service unavailable"));
    // An empty result alone does not prove that no key exists. Only an unlocked default collection
    // lets this answer "none", which is what allows `find_or_create` to make a key.
    if (found.items == nullptr) {
      auto locked = default_collection_locked(service->get());
      if (!locked) return fail(locked.error());
      if (*locked) return fail(std::string(kLocked));
      return false;
    }
    auto* item = static_cast<SecretItem*>(oldest(found.items)->data);
    if (secret_item_get_locked(item)) return fail(std::string(kLocked));
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return fail(std::string(kLocked));
    const bool decoded = decode(secret_value_get_text(value), key);
    secret_value_unref(value);
    if (!decoded) return fail("the master key in the Secret Service is damaged");
    return true;
  }

  // Keys stored twice by an earlier version: the first one made is the one to keep using.
  static GList* oldest(GList* items) {
    GList* first = items;
    for (GList* at = items; at; at = at->next) {
      // The strict comparison keeps the earlier list entry on a tie: creation times 200, 100, 100
      // pick the second item.
      if (secret_item_get_created(static_cast<SecretItem*>(at->data)) <
          secret_item_get_created(static_cast<SecretItem*>(first->data))) {
        first = at;
      }
    }
    return first;
  }

  // Accepts only text that decodes completely to the full key length. Without the length check a
  // shorter value would leave the rest of the key as zeros.
  static bool decode(const gchar* text, MasterKey& key) {
    if (!text) return false;
    std::size_t length = 0;
    return sodium_base642bin(key.bytes.data(), key.bytes.size(), text, std::strlen(text), nullptr,
                             &length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
           length == key.bytes.size();
  }

  Result<void> create(MasterKey& key) const {
    randombytes_buf(key.bytes.data(), key.bytes.size());
    // 32 bytes encode to 44 base64 characters, plus one for the terminating null.
    std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)> text{};
    sodium_bin2base64(text.data(), text.size(), key.bytes.data(), key.bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "LarkScrib master key",
                                   text.data(), nullptr, &error, "key", key_name_.c_str(), nullptr);
    // Wiped before the result is checked, so the readable copy of the key goes on failure too.
    sodium_memzero(text.data(), text.size());
    if (error || !stored) return fail(take_error(error, "Secret Service refused the master key"));
    return {};
  }

  std::string key_name_;
  bool sodium_ready_ = true;
};

}  // namespace

std::unique_ptr<DataProtection> make_data_protection(std::string key_name) {
  return std::make_unique<SecretServiceProtection>(std::move(key_name));
}

}  // namespace larkscrib::platform
