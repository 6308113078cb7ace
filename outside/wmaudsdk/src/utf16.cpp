/*
 * Converts UTF-16 code units to UTF-8. It stops at the first NUL or after unitCount units, joins
 * each high and low surrogate pair into one code point, and returns nothing if a surrogate is left
 * unpaired.
 */
#include "utf16.h"

namespace wmaud {

std::optional<std::string> utf16ToUtf8(const WmaudChar16* text, size_t unitCount) {
    std::string out;
    // The loop stops at whichever comes first, unitCount or a NUL unit, so unitCount 0 reads no
    // units at all.
    for (size_t i = 0; i < unitCount && text[i]; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= unitCount || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            // The low unit is consumed here through ++i. Example: 0xD83D 0xDE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate with no high one before it is refused.
            return std::nullopt;
        }
        // The byte count follows the code point's range. Example: U+00E9 takes the two-byte branch
        // as 0xC0|0x3 = 0xC3, then 0x80|0x29 = 0xA9.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18);
            out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace wmaud
