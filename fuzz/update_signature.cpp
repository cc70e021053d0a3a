// Update signatures and keys: a .minisig file (as written, and as the base64 text the manifest
// carries) is checked against a fixed key and package, any text is tried as a key, and as the
// trusted comment whose signed file name gives the package's version.
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "update/minisign.h"
#include "update/updater.h"

using namespace larkscrib;

namespace {

// A throwaway key pair made for the seed corpus; its secret half was never kept.
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key 1DAB44A793D857D5\n"
    "RWTVV9iTp0SrHQ/FvDebYo+ZmdxiXKO2NAJcj6CFhoZBMgMMrp04ZS2G\n";
constexpr std::string_view kPackage = "package bytes\n";

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const update::MinisignPublicKey key = [] {
    auto parsed = update::parse_minisign_public_key(base64(kPublicKeyFile));
    if (!parsed) std::abort();
    return *parsed;
  }();
  const auto input = fuzz::as_text(data, size);
  const std::string encoded = base64(input);
  for (const auto& signature : {encoded, std::string(input)}) {
    auto comment = update::verify_minisign(key, signature, kPackage);
    if (comment) (void)update::signed_package_version(*comment);
  }
  (void)update::signed_package_version(input);
  (void)update::parse_minisign_public_key(encoded);
  (void)update::parse_minisign_public_key(input);
  return 0;
}
