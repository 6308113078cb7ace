#pragma once

#include <string>

namespace daskoro {

// UTF-8 text of at most maxBytes bytes, ending early at a NUL, as UTF-16.
// Bytes that are not valid UTF-8 become U+FFFD.
std::u16string utf8ToUtf16(const char* text, size_t maxBytes);

}  // namespace daskoro
