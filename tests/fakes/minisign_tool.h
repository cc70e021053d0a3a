#pragma once
// A minisign key pair made by the real minisign tool in a temporary folder, so that the
// program's verifier is checked against an independent implementation.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes/temp_folder.h"

namespace larkscrib::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (const auto rest = bytes.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class MinisignKeys {
 public:
  MinisignKeys() {
    const auto command = fmt::format("minisign -G -W -p '{}' -s '{}' >/dev/null 2>&1",
                                     public_file().string(), secret_file().string());
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "minisign -G failed";
  }

  // The base64 text of the public-key file, as the build setting holds it.
  std::string public_key() const { return base64(read_text(public_file())); }

  // The base64 text of the .minisig file for `data`; prehashed unless `legacy`. The trusted
  // comment is `comment` (no single quote in it).
  std::string sign(const std::string& data, bool legacy = false,
                   const std::string& comment = "larkscrib test") const {
    const auto message = folder_.path() / "message";
    write_text(message, data);
    const auto command =
        fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}' >/dev/null 2>&1",
                    legacy ? "-l" : "", secret_file().string(), message.string(),
                    (folder_.path() / "message.minisig").string(), comment);
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "minisign -S failed";
    return base64(read_text(folder_.path() / "message.minisig"));
  }

  std::filesystem::path public_file() const { return folder_.path() / "key.pub"; }
  std::filesystem::path secret_file() const { return folder_.path() / "key.sec"; }

 private:
  TempFolder folder_;
};

}  // namespace larkscrib::testing
