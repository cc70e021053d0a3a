/*
 * Checks minisign signatures with libsodium, for data in memory or in an open file. Key and
 * signature texts take the same first steps: base64 decoding, splitting into lines and a check of
 * the form. A signature must also carry the key's id before any data is read. The two public
 * verify functions differ in how they obtain the signed message, which is the data or its hash;
 * both then end in `finish`, where the two Ed25519 checks decide the result.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace larkscrib::update {
namespace {

constexpr std::size_t kMaxEncodedFile = 4096;  // a key or signature file is a few hundred bytes
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static runs it
// once, even with several threads, and keeps the result, so a failure is not retried.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decoded bytes never outnumber the base64 characters, so a buffer of the text's size is enough.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can report success after stopping at a character it does not
  // know. Comparing that pointer with the end of the text rejects whatever follows, even a
  // trailing line break.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The file's lines without their line ends; a final line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b", with no empty third line; empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The returned lines are views into `storage`, so the caller must keep it alive and unchanged
// while using them.
Result<std::vector<std::string_view>> decode_file(std::string_view encoded, std::string& storage,
                                                  std::string_view what) {
  if (encoded.size() > kMaxEncodedFile) return fail(std::string(what) + " is too long");
  auto decoded = base64_decode(encoded);
  if (!decoded) return fail(std::string(what) + " is not valid base64");
  // Moved before it is split: a short string keeps its characters inside the object, so moving it
  // later would leave the views pointing at the old place.
  storage = std::move(*decoded);
  auto lines = lines_of(storage);
  // Two lines are enough for a public key; parse_signature asks for four itself.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return fail(std::string(what) + " is not in the minisign format");
  return lines;
}

// Copies exactly N bytes without looking at the length of `bytes`, so callers must check that
// first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes) {
  std::memcpy(target.data(), bytes.data(), N);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded) {
  if (!sodium_ready()) return fail("the signature library cannot be initialised");
  std::string file;
  auto lines = decode_file(encoded, file, "the public key");
  if (!lines) return fail(lines.error());
  auto body = base64_decode((*lines)[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which makes the fixed
  // offsets below valid.
  if (!body || body->size() != 42 || !body->starts_with("Ed"))
    return fail("the public key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(*body).substr(2, 8));
  copy_into(key.key, std::string_view(*body).substr(10, 32));
  return key;
}

namespace {

// A .minisig file read and checked against the key, before any data is looked at.
struct ParsedSignature {
  std::string file;  // the decoded file, which the views below point into
  // `algorithm` and `signature` are views into `body`, and `trusted_comment` is one into `file`.
  // Copying or moving the struct could leave them pointing into the old object, so it is filled in
  // place and passed by reference.
  std::string_view algorithm;
  std::string_view signature;
  std::string_view trusted_comment;
  std::string body;
  // The decoded fourth line: a signature over the package signature followed by the trusted
  // comment.
  std::string global;
};

// `parsed` may be partly filled after a failure; use it after success alone.
Result<void> parse_signature(const MinisignPublicKey& key, std::string_view encoded,
                             ParsedSignature& parsed) {
  if (!sodium_ready()) return fail("the signature library cannot be initialised");
  auto lines = decode_file(encoded, parsed.file, "the signature");
  if (!lines) return fail(lines.error());
  if (lines->size() < 4 || !(*lines)[2].starts_with(kTrusted))
    return fail("the signature is not in the minisign format");
  auto body = base64_decode((*lines)[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!body || body->size() != 74) return fail("the signature is not in the minisign format");
  auto global = base64_decode((*lines)[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return fail("the signature is not in the minisign format");
  // Both strings reach their final place before any view into them is taken.
  parsed.body = std::move(*body);
  parsed.global = std::move(*global);
  parsed.trusted_comment = (*lines)[2].substr(kTrusted.size());
  parsed.algorithm = std::string_view(parsed.body).substr(0, 2);
  const std::string_view key_id = std::string_view(parsed.body).substr(2, 8);
  parsed.signature = std::string_view(parsed.body).substr(10, 64);
  // The case of the second letter matters: it tells the verify functions whether to pass the data
  // or its hash.
  if (parsed.algorithm != "Ed" && parsed.algorithm != "ED")
    return fail("the signature uses an unknown algorithm");
  // Neither signature covers the key id, so a match proves nothing by itself; `finish` still has
  // to verify.
  if (!std::equal(key_id.begin(), key_id.end(), key.key_id.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    return fail("the signature was made with another key");
  return {};
}

// The signature must hold 64 bytes, which the size checks in parse_signature ensure. libsodium
// returns 0 for a match.
bool verifies(const MinisignPublicKey& key, std::string_view signature,
              std::string_view signed_bytes) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                     signed_bytes.size(), key.key.data()) == 0;
}

// `message` is the data ("Ed") or its BLAKE2b-512 hash ("ED").
Result<std::string> finish(const MinisignPublicKey& key, const ParsedSignature& parsed,
                           std::string_view message) {
  if (!verifies(key, parsed.signature, message))
    return fail("the signature does not match the package");
  // The signed bytes are the 64 raw signature bytes and then the comment without its "trusted
  // comment: " prefix or line end, so a 20-byte comment makes 84 bytes.
  std::string comment_signed(parsed.signature);
  comment_signed += parsed.trusted_comment;
  if (!verifies(key, parsed.global, comment_signed))
    return fail("the signature's trusted comment has been altered");
  // Returned as a copy, because the view ends with the caller's ParsedSignature.
  return std::string(parsed.trusted_comment);
}

using Hash = std::array<char, crypto_generichash_BYTES_MAX>;

}  // namespace

Result<std::string> verify_minisign(const MinisignPublicKey& key,
                                    std::string_view encoded_signature, std::string_view data) {
  ParsedSignature parsed;
  if (auto read = parse_signature(key, encoded_signature, parsed); !read) return fail(read.error());
  if (parsed.algorithm == "Ed") return finish(key, parsed, data);
  Hash hash{};
  // Unkeyed and 64 bytes long. BLAKE2b mixes the output length into the hash, so a shorter setting
  // would give a different value, not a prefix of this one.
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return finish(key, parsed, std::string_view(hash.data(), hash.size()));
}

// Reading leaves the file at its end and open, so a caller that wants the data afterwards has to
// seek back.
Result<std::string> verify_minisign_file(const MinisignPublicKey& key,
                                         std::string_view encoded_signature, std::FILE* file) {
  ParsedSignature parsed;
  if (auto read = parse_signature(key, encoded_signature, parsed); !read) return fail(read.error());
  std::array<char, 64 * 1024> block{};
  auto read_block = [&]() -> Result<std::size_t> {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file);
    // Zero bytes mean the end or an error, and ferror tells them apart. An error after a partial
    // block still shows up at the last read, as the flag stays set.
    if (got == 0 && std::ferror(file)) return fail("the package cannot be read back");
    return got;
  };
  if (parsed.algorithm == "Ed") {
    // Ed25519 verification takes the message in one piece, so the blocks are joined first.
    std::string data;
    for (;;) {
      auto got = read_block();
      if (!got) return fail(got.error());
      if (*got == 0) break;
      data.append(block.data(), *got);
    }
    return finish(key, parsed, data);
  }
  crypto_generichash_state state;
  // The length here must equal the one given to the final call. Hashing block by block yields the
  // same value as the single call in verify_minisign, so both functions accept the same
  // signatures.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  for (;;) {
    auto got = read_block();
    if (!got) return fail(got.error());
    if (*got == 0) break;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()), *got);
  }
  Hash hash{};
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(hash.data()), hash.size());
  return finish(key, parsed, std::string_view(hash.data(), hash.size()));
}

}  // namespace larkscrib::update
