#pragma once

#include <cstdint>
#include <string>

namespace kelvarro::zip {

// Copies a one-line message into a caller-owned buffer: cut to size, always
// NUL-terminated, never split inside a UTF-8 character. Null or 0 writes nothing.
void writeOutputText(const std::string& message, char* output, uint32_t outputSize);

}  // namespace kelvarro::zip
