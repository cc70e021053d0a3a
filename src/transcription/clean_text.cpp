/*
 * Decodes the text one UTF-8 scalar at a time and copies the original bytes of what it keeps, so
 * kept characters are never re-encoded.
 */
#include "transcription/clean_text.h"

#include "common/utf8.h"

namespace larkscrib {
namespace {

bool is_removed(char32_t c) {
  const bool c0 = c < 0x20 && c != '\t' && c != '\n';
  const bool del_or_c1 = c >= 0x7F && c <= 0x9F;
  const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return c0 || del_or_c1 || bidi;
}

}  // namespace

std::string clean_transcription(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto scalar = utf8::scalar_at(text, at);
    const std::string_view bytes = text.substr(at, scalar.length);
    at += scalar.length;
    if (!scalar.value) continue;
    if (*scalar.value == '\r') {
      // A CR adds its own line feed only when no LF follows: "a\r\nb\rc" becomes "a\nb\nc".
      if (at < text.size() && text[at] == '\n') continue;  // the LF that follows stays
      clean += '\n';
    } else if (!is_removed(*scalar.value)) {
      clean += bytes;
    }
  }
  return clean;
}

}  // namespace larkscrib
