#pragma once

#include <string>
#include <string_view>

namespace sfxstub {

// A name read from a locked file as the stub may show it, in its window or
// on a terminal. The stored name is editable without the password, so it is
// shown before anything vouches for it: control characters (C0, DEL, C1),
// line and paragraph separators and bidirectional controls become \xNN (below
// U+0080) or \u{NNNN}, and each byte that is not part of valid UTF-8 becomes
// \xNN. A name can then neither add lines to a message, reorder its text nor
// send escape sequences to the terminal.
std::string shownName(std::string_view name);

}  // namespace sfxstub
