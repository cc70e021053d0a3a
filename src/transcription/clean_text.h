#pragma once
// The recognised text as it may travel on: to the clipboard, into the focused window, into a
// notification and the history.

#include <string>
#include <string_view>

namespace larkscrib {

// `text` without the characters that could act on what receives it rather than be shown: the C0
// controls other than tab and line feed (CR LF and a lone CR become LF), DEL, the C1 controls
// U+0080 to U+009F, and the bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069). Pasted into a terminal, an escape sequence in the text would otherwise be
// run as the terminal's own input; a NUL would cut the text short. Bytes that are not UTF-8 are
// dropped too.
std::string clean_transcription(std::string_view text);

}  // namespace larkscrib
