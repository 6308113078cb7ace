#include "output_text.h"

#include <cstdio>

namespace zip32 {

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char escaped[16];
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
            continue;
        }
        // U+0080..U+009F (C2 80..C2 9F).
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                std::snprintf(escaped, sizeof escaped, "\\u{%04X}", next);
                out += escaped;
                ++i;
                continue;
            }
        }
        // U+2028, U+2029, U+202A..U+202E (E2 80 A8..AE), U+2066..U+2069 (E2 81 A6..A9).
        if (byte == 0xE2 && i + 2 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            if ((b1 == 0x80 && b2 >= 0xA8 && b2 <= 0xAE) ||
                (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
                const unsigned code = 0x2000u | ((b1 & 0x0Fu) << 6) | (b2 & 0x3Fu);
                std::snprintf(escaped, sizeof escaped, "\\u{%04X}", code);
                out += escaped;
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(byte);
    }
    return out;
}

void writeOutputText(const std::string& message, char* output, uint32_t outputSize) {
    if (!output || outputSize == 0)
        return;
    const std::string text = printableText(message);
    size_t length = text.size();
    if (length > outputSize - 1) {
        length = outputSize - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    text.copy(output, length);
    output[length] = '\0';
}

}  // namespace zip32
