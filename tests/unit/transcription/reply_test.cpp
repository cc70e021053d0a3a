// The backend's reply as the rest of the pipeline gets it: text that can act on a terminal or
// hide what it says never leaves the reply's reading, and a reply that is not UTF-8 is refused.
#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "transcription/clean_text.h"
#include "transcription/request.h"

namespace larkscrib {
namespace {

using namespace std::string_literals;

TEST(CleanTranscription, RemovesControlsAndBidiOverridesAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string text, clean;
  };
  // CR LF becomes one line feed and a lone CR becomes one too, so "\r\r\n" gives two. Of an escape
  // sequence just the ESC byte goes; the rest stays as harmless-looking plain text. U+0080 to
  // U+009F are removed in their two-byte form, while U+00A0, the next character, stays. Literals
  // are split after a hex escape where a following letter such as b would be read as another hex
  // digit, and the s suffix keeps text behind a NUL.
  const Case cases[] = {
      {"plain", "good morning", "good morning"},
      {"letters of many bytes", "über café, 日本語 👍 ©\u00A0Ā", "über café, 日本語 👍 ©\u00A0Ā"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"CR LF", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"lone CR", "one\rtwo", "one\ntwo"},
      {"CR before CR LF", "a\r\r\nb", "a\n\nb"},
      {"LF CR", "a\n\rb", "a\n\nb"},
      {"end of bracketed paste", "ok\x1b[201~touch /tmp/planted\n", "ok[201~touch /tmp/planted\n"},
      {"BEL BS VT FF DEL",
       "a\x07\x08\x0b\x0c\x7f"
       "b",
       "ab"},
      {"NUL", "before\0after"s, "beforeafter"},
      {"C1 as UTF-8",
       "a\xC2\x80"
       "b\xC2\x85"
       "c\xC2\x9B"
       "d\xC2\x9F"
       "e",
       "abcde"},
      {"bidi embeddings and overrides", "x\u202A\u202B\u202C\u202D\u202Ey", "xy"},
      {"bidi isolates", "x\u2066\u2067\u2068\u2069y", "xy"},
      {"neighbours of the removed ranges", "\u00A0\u2029\u202F\u2065\u206A",
       "\u00A0\u2029\u202F\u2065\u206A"},
      {"only controls", "\x1b\x07\u202E\x00"s, ""},
      {"bytes that are not UTF-8",
       "a\xff"
       "b\xc0\xaf"
       "c\xe2\x80",
       "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_transcription(c.text), c.clean) << c.name;
  }
}

TEST(ReadReply, GivesTheCleanTrimmedTextOrTheEmptyError) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> text;  // none: "Empty transcription from backend"
  };
  const Case cases[] = {
      {"plain", R"({"text": "  hello world \n"})", "hello world"},
      {"escape sequence", R"({"text": "ok\u001b[201~\ntouch /tmp/x\u0007"})",
       "ok[201~\ntouch /tmp/x"},
      {"NUL", R"({"text": "cut\u0000here"})", "cuthere"},
      {"line ends", R"({"text": "one\r\ntwo\rthree"})", "one\ntwo\nthree"},
      {"C1 and bidi", R"({"text": "\u009b31m \u202egnp.exe"})", "31m gnp.exe"},
      {"controls around the words", R"({"text": "\u001b \u0085words\u2069 \u0007"})", "words"},
      {"only controls", R"({"text": "\u001b\u0007\u202e \r\n"})", std::nullopt},
      {"no text", R"({"words": "x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = read_reply(200, c.body);
    if (c.text) {
      ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
      EXPECT_EQ(*text, *c.text) << c.name;
    } else {
      ASSERT_FALSE(text.ok()) << c.name << ": " << *text;
      EXPECT_EQ(text.error(), "Empty transcription from backend") << c.name;
    }
  }
}

TEST(ReadReply, RefusesAReplyThatIsNotUtf8AndSaysSo) {
  struct Case {
    long status;
    std::string body, error;
  };
  // Unlike clean_transcription, which drops bad bytes, the reply is refused whole. The bodies hold
  // a lone Latin-1 byte, an overlong form and an encoded surrogate, none of them valid UTF-8. For
  // a failed request the HTTP status still leads the message; the note on UTF-8 stands where a
  // readable body, such as "busy", would be quoted.
  const Case cases[] = {
      {200, "{\"text\": \"caf\xe9\"}", "Invalid JSON from backend: the reply is not UTF-8 text"},
      {200, "{\"text\": \"\xc0\xaf\"}", "Invalid JSON from backend: the reply is not UTF-8 text"},
      {200, "{\"text\": \"\xed\xa0\x80\"}",  // an encoded surrogate
       "Invalid JSON from backend: the reply is not UTF-8 text"},
      {500, "\xff\xfe oops",
       "Backend error (HTTP 500 Internal Server Error): the reply is not UTF-8 text"},
      {503, "busy", "Backend error (HTTP 503 Service Unavailable): busy"},
  };
  for (const auto& c : cases) {
    auto text = read_reply(c.status, c.body);
    ASSERT_FALSE(text.ok()) << c.body;
    EXPECT_EQ(text.error(), c.error) << c.body;
  }
  // UTF-8 bodies that are not JSON get the JSON reader's own message, which quotes where it
  // stopped: still UTF-8 when that is inside a character.
  for (const std::string body : {R"({"text": "\ud800"})", "{\"text\": 1\xC3\xA9}"}) {
    auto text = read_reply(200, body);
    ASSERT_FALSE(text.ok()) << body;
    EXPECT_TRUE(text.error().starts_with("Invalid JSON from backend: ")) << text.error();
    EXPECT_TRUE(utf8::is_valid(text.error())) << text.error();
  }
}

}  // namespace
}  // namespace larkscrib
