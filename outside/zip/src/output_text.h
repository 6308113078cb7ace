#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zip32 {

// Copies a one-line message into a caller-owned buffer: made printable, cut
// to size, always NUL-terminated, never split inside a UTF-8 character.
// Null or 0 writes nothing.
void writeOutputText(const std::string& message, char* output, uint32_t outputSize);

}  // namespace zip32
