#include "platform/data_protection.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>

namespace larkscrib::platform {
namespace {

constexpr unsigned char kFormat = 1;
constexpr std::string_view kAssociatedData = "larkscrib provider key";
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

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

std::string take_error(GError* error, std::string_view what) {
  std::string text = std::string(what) + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

class SecretServiceProtection final : public DataProtection {
 public:
  explicit SecretServiceProtection(std::string key_name) : key_name_(std::move(key_name)) {
    if (sodium_init() < 0) sodium_ready_ = false;
  }

  Result<std::string> protect(std::string_view plain) override {
    if (!sodium_ready_) return fail("libsodium could not be initialised");
    MasterKey key;
    auto found = lookup(key);
    if (!found) return fail(found.error());
    if (!*found) {
      if (auto created = create(key); !created) return fail(created.error());
    }
    std::string sealed(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    out[0] = kFormat;
    randombytes_buf(out + 1, kNonceSize);
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + 1 + kNonceSize, nullptr, reinterpret_cast<const unsigned char*>(plain.data()),
        plain.size(), reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
        kAssociatedData.size(), nullptr, out + 1, key.bytes.data());
    return sealed;
  }

  Result<std::string> unprotect(std::string_view sealed) override {
    if (!sodium_ready_) return fail("libsodium could not be initialised");
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kFormat) {
      return fail("protected data is damaged");
    }
    MasterKey key;
    auto found = lookup(key);
    if (!found) return fail(found.error());
    if (!*found) return fail("no master key in the Secret Service");
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealed.size() - 1 - kNonceSize - kTagSize, '\0');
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
  // Fills `key` from the Secret Service: true when found, false when none is stored.
  Result<bool> lookup(MasterKey& key) const {
    GError* error = nullptr;
    gchar* text =
        secret_password_lookup_sync(&kSchema, nullptr, &error, "key", key_name_.c_str(), nullptr);
    if (error) return fail(take_error(error, "Secret Service unavailable"));
    if (!text) return false;
    std::size_t length = 0;
    int decoded = sodium_base642bin(key.bytes.data(), key.bytes.size(), text, std::strlen(text),
                                    nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    secret_password_free(text);
    if (decoded != 0 || length != key.bytes.size()) {
      return fail("the master key in the Secret Service is damaged");
    }
    return true;
  }

  Result<void> create(MasterKey& key) const {
    randombytes_buf(key.bytes.data(), key.bytes.size());
    std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)> text{};
    sodium_bin2base64(text.data(), text.size(), key.bytes.data(), key.bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "LarkScrib master key",
                                   text.data(), nullptr, &error, "key", key_name_.c_str(), nullptr);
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
