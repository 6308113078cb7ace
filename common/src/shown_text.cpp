/*
 * Builds a printable copy of text by walking it one UTF-8 sequence at a time. Control characters,
 * line and paragraph separators and bidirectional marks become escapes. Any byte that cannot start
 * a valid sequence becomes \xHH. decodeUtf8 is the one decoder that both isValidUtf8 and shownText
 * advance by.
 */
#include "common/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace common {

namespace {

bool mustEscape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

void appendHex(std::string& out, const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

}  // namespace

// Returns the bytes consumed, or 0 for a truncated, overlong, surrogate or out-of-range sequence;
// codePoint is set only on success.
size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
    if (text.empty())
        return 0;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    size_t length;
    char32_t minimum;
    char32_t c;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, c = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms land here: C0 80 decodes to 0, below the two-byte minimum 0x80, so it is
    // rejected.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    codePoint = c;
    return length;
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        char32_t c;
        const size_t length = decodeUtf8(text, c);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string shownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        char32_t c;
        const size_t length = decodeUtf8(text, c);
        if (length == 0) {
            // Only the bad byte is consumed, so decoding resynchronises on the very next byte.
            appendHex(shown, "\\x%02X", static_cast<uint8_t>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        if (!mustEscape(c))
            shown.append(text.substr(0, length));
        else if (c < 0x80)
            appendHex(shown, "\\x%02X", static_cast<unsigned>(c));
        else
            appendHex(shown, "\\u{%04X}", static_cast<unsigned>(c));
        text.remove_prefix(length);
    }
    return shown;
}

}  // namespace common
