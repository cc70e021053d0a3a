#pragma once
// Signatures in the minisign format: Ed25519 over the data ("Ed") or over its BLAKE2b-512 hash
// ("ED"), plus a global signature that binds the trusted comment to the signature.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkscrib::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `encoded` is the base64 text of a public-key file: an untrusted comment line, then the
// base64 of "Ed", the key id and the Ed25519 key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded);

// `encoded` is the base64 text of a .minisig file: untrusted comment, signature line, trusted
// comment, global signature. Succeeds only when the key ids match and both signatures verify,
// and then yields the trusted comment, which the signature covers.
Result<std::string> verify_minisign(const MinisignPublicKey& key,
                                    std::string_view encoded_signature, std::string_view data);

// The same for the data that `file` holds from its current position to its end, read in blocks:
// a prehashed ("ED") signature never holds the data in memory; a legacy ("Ed") one signs the
// data itself, which is then read whole.
Result<std::string> verify_minisign_file(const MinisignPublicKey& key,
                                         std::string_view encoded_signature, std::FILE* file);

}  // namespace larkscrib::update
