/*
 * Converts UTF-8 to UTF-16. utf8ToUtf16 first measures the text, up to maxBytes or the first NUL.
 * At each position it asks sequenceLength for the sequence length and the lead byte's payload
 * bits, then folds in the continuation bytes. A malformed sequence becomes one U+FFFD and the scan
 * moves on by a single byte.
 */
#include "utf16.h"

#include <cstdint>

namespace daskoro {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Length of the sequence a lead byte starts, and its payload bits.
int sequenceLength(uint8_t lead, uint32_t& codePoint) {
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; a lead of
    // 0xF5 or above would give values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        codePoint = lead & 0x1F;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        codePoint = lead & 0x0F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        codePoint = lead & 0x07;
        return 4;
    }
    return 0;
}

}  // namespace

std::u16string utf8ToUtf16(const char* text, size_t maxBytes) {
    std::u16string out;
    size_t length = 0;
    while (length < maxBytes && text[length])
        ++length;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < length;) {
        uint32_t cp = 0;
        const int n = sequenceLength(bytes[i], cp);
        // A sequence running past the measured length is invalid, so a truncated tail yields one
        // U+FFFD for each of its bytes.
        bool valid = n > 0 && i + size_t(n) <= length;
        for (int k = 1; valid && k < n; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (bytes[i + k] & 0x3F);
        }
        // overlong forms, surrogates and values past U+10FFFF
        if (valid && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            valid = false;
        if (!valid) {
            out += kReplacement;
            // Only one byte is skipped, so the byte after a bad lead is tried as a new lead.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Example: U+1F600 minus 0x10000 is 0xF600; the high unit is 0xD800 + 0x3D = 0xD83D
            // and the low unit is 0xDC00 + 0x200 = 0xDE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += size_t(n);
    }
    return out;
}

}  // namespace daskoro
