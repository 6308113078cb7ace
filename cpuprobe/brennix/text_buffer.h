#pragma once

#include <cstdint>
#include <string_view>

namespace brennix {

// A caller's text buffer is usable when it exists and holds at least the NUL.
inline bool isUsableBuffer(const char* buffer, int32_t size) {
    return buffer != nullptr && size >= 1;
}

// Copies at most size - 1 characters of text and a NUL into buffer, stopping
// at a NUL inside text. Returns the characters copied. Needs a usable buffer.
int32_t copyText(std::string_view text, char* buffer, int32_t size);

}  // namespace brennix
