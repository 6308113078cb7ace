/*
 * Copies text into a caller's buffer, cut at the first NUL and at size - 1 characters. For
 * example, size 4 and "abcdef" write "abc" and return 3.
 */
#include "text_buffer.h"

#include <algorithm>
#include <cstring>

namespace brennix {

int32_t copyText(std::string_view text, char* buffer, int32_t size) {
    text = text.substr(0, text.find('\0'));
    const size_t count = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<int32_t>(count);
}

}  // namespace brennix
