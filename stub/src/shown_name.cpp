/*
 * Turns a stored name into display text by decoding it one UTF-8 sequence at a time, copying
 * ordinary characters as they stand and replacing escaped code points and invalid bytes with hex
 * escapes.
 */
#include "shown_name.h"

#include <cstdint>
#include <cstdio>

namespace sfxstub {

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

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point; 0 when it is not one (overlong forms, surrogates and values past
// U+10FFFF included).
std::size_t decodeOne(std::string_view s, char32_t& c) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(0);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // Example: C3 A9 gives length 2 and c = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        length = 2, min = 0x80, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, c = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop reads continuation bytes, so a sequence cut off by the end of the
    // name never reads past it.
    if (s.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b(i) & 0x3F);
    }
    // The min check rejects overlong forms: C0 80 decodes to 0, below min 0x80.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string shownName(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    while (!name.empty()) {
        char32_t c;
        const std::size_t length = decodeOne(name, c);
        // Only the first byte is escaped and dropped; the following bytes are decoded afresh, so
        // valid text after a stray byte still shows as text.
        if (length == 0) {
            appendHex(shown, "\\x%02X", static_cast<std::uint8_t>(name[0]));
            name.remove_prefix(1);
            continue;
        }
        if (!mustEscape(c))
            shown.append(name.substr(0, length));
        else if (c < 0x80)
            appendHex(shown, "\\x%02X", static_cast<unsigned>(c));
        else
            appendHex(shown, "\\u{%04X}", static_cast<unsigned>(c));
        name.remove_prefix(length);
    }
    return shown;
}

}  // namespace sfxstub
