// UTF-8 text from outside (a stored file name, an archive entry, a dropped
// path) checked and made safe to show in a window or on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The length of the valid UTF-8 sequence at the start of text and its code
// point; 0 when it is not one (overlong forms, surrogates, values past
// U+10FFFF and sequences cut short included).
size_t decodeUtf8(std::string_view text, char32_t& codePoint);

bool isValidUtf8(std::string_view text);

// Control characters (C0, DEL, C1), line and paragraph separators and
// bidirectional controls become \xNN (below U+0080) or \u{NNNN}, and each
// byte that is not part of valid UTF-8 becomes \xNN, so a name can neither
// add lines to a message, reorder its text nor send escape sequences.
std::string shownText(std::string_view text);

}  // namespace common
