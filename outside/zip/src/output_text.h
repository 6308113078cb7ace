#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zip32 {

// Text that shows as what it is: control characters (C0, DEL, C1), line and
// paragraph separators and bidirectional overrides are written as \xNN or
// \u{NNNN}, so an entry or file name cannot break a message into lines,
// reorder it or send escape sequences to a terminal.
std::string printableText(std::string_view text);

// Copies a one-line message into a caller-owned buffer: made printable, cut
// to size, always NUL-terminated, never split inside a UTF-8 character.
// Null or 0 writes nothing.
void writeOutputText(const std::string& message, char* output, uint32_t outputSize);

}  // namespace zip32
