#include "text_decode.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vexmur {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isKana(char32_t c) {
    return (c >= 0x3041 && c <= 0x30FF)      // hiragana, katakana
           || (c >= 0xFF66 && c <= 0xFF9F);  // half-width katakana
}

// What Japanese text is made of: kana, kanji, and the punctuation and
// full-width forms of the JIS rows.  Latin, Greek and Cyrillic letters, box
// drawing and the user-defined area are not what a Japanese title holds,
// and they are where the byte pairs of accented Latin words land.
bool isJapaneseText(char32_t c) {
    if (c < 0x80)
        return true;
    if (c <= 0x04FF || (c >= 0x2500 && c <= 0x257F) || (c >= 0xE000 && c <= 0xF8FF))
        return false;
    return true;
}

bool isAsciiLetter(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}
bool isLatin1Letter(uint8_t b) {
    return b >= 0xC0 && b != 0xD7 && b != 0xF7;
}

bool isWordLetter(int c) {
    return c >= 0 && (isAsciiLetter(uint8_t(c)) || isLatin1Letter(uint8_t(c)));
}

// Windows quotes, dashes and the like where Western text puts them.  Common
// kanji start with these bytes too, so each must stand where it belongs:
// an opening quote with its closing one later, an apostrophe after a letter,
// a dash between spaces or digits.  lastAt[k] is the last index of 0x92 (k 0)
// and 0x94 (k 1), or -1.
bool windowsPunctuationFits(std::span<const uint8_t> bytes, size_t i, const ptrdiff_t lastAt[2]) {
    const int before = i > 0 ? bytes[i - 1] : -1;
    const int after = i + 1 < bytes.size() ? bytes[i + 1] : -1;
    auto digit = [](int c) { return c >= '0' && c <= '9'; };
    auto gap = [](int c) { return c < 0 || c == ' '; };
    auto endsWord = [&](int c) { return c < 0 || (c < 0x80 && !isWordLetter(c) && !digit(c)); };
    const auto here = static_cast<ptrdiff_t>(i);
    switch (bytes[i]) {
        case 0x80:  // €
            return digit(before) || digit(after) || gap(before) || gap(after);
        case 0x85:  // …
            return endsWord(after);
        case 0x91:  // ‘
            return endsWord(before) && lastAt[0] > here;
        case 0x92:  // ’, an apostrophe or a closing quote
            return isWordLetter(before) || (before >= 0 && endsWord(after));
        case 0x93:  // “
            return endsWord(before) && lastAt[1] > here;
        case 0x94:  // ”
            return before >= 0 && before != ' ' && endsWord(after);
        case 0x96:  // –
        case 0x97:  // —
            return (gap(before) && gap(after)) || (digit(before) && digit(after));
        case 0x99:  // ™
            return isWordLetter(before) && endsWord(after);
        default:
            return false;
    }
}

// Whether the bytes read as a Western title in ISO-8859-1 (or its Windows
// superset): accented letters inside words that hold plain letters too, or
// standing alone as a word ("à", "é"); symbols (© ° ½ «) away from other
// high bytes; the Windows quotes and dashes.  Kana and common kanji in
// Shift-JIS use bytes that fail this, so Japanese titles do.  One pass: tag
// texts can be megabytes long.
bool readsAsLatin1(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    auto at = [&](size_t i) -> int { return i < n ? bytes[i] : -1; };
    ptrdiff_t lastAt[2] = {-1, -1};
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] == 0x92)
            lastAt[0] = static_cast<ptrdiff_t>(i);
        else if (bytes[i] == 0x94)
            lastAt[1] = static_cast<ptrdiff_t>(i);
    }
    size_t i = 0;
    while (i < n) {
        const uint8_t b = bytes[i];
        if (isWordLetter(b)) {
            // A word of plain and accented letters.
            const size_t first = i;
            bool plain = false;
            bool accented = false;
            for (; i < n && isWordLetter(bytes[i]); ++i) {
                plain = plain || isAsciiLetter(bytes[i]);
                accented = accented || !isAsciiLetter(bytes[i]);
            }
            const int before = first > 0 ? bytes[first - 1] : -1;
            const bool alone = i - first == 1 && before < 0x80 && at(i) < 0x80;
            if (accented && !plain && !alone)
                return false;
            continue;
        }
        if (b >= 0xA0) {
            if ((i > 0 && bytes[i - 1] >= 0xA0) || at(i + 1) >= 0xA0)
                return false;
        } else if (b >= 0x80 && !windowsPunctuationFits(bytes, i, lastAt)) {
            return false;  // C1 controls are not text
        }
        ++i;
    }
    return true;
}

bool isSjisLead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool isSjisTrail(uint8_t b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

class Cp932Decoder {
public:
    Cp932Decoder() : m_cd(iconv_open("UTF-32LE", "CP932")) {}
    ~Cp932Decoder() {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Cp932Decoder(const Cp932Decoder&) = delete;
    Cp932Decoder& operator=(const Cp932Decoder&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // One character of one or two bytes to its code point.
    std::optional<char32_t> decode(const uint8_t* bytes, size_t length) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char in[2] = {};
        std::memcpy(in, bytes, length);
        uint8_t out[8] = {};
        char* inPtr = in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t inLeft = length;
        size_t outLeft = sizeof(out);
        if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
            inLeft != 0 || sizeof(out) - outLeft != 4)
            return std::nullopt;
        const char32_t c =
            out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
        if (c == 0 || c == kReplacement)
            return std::nullopt;
        return c;
    }

private:
    iconv_t m_cd;
};

// Shift-JIS reading of the bytes, or nothing when they do not read cleanly as
// Japanese.  Accented Latin letters form valid Shift-JIS too (é followed by a
// letter is a level-2 kanji, É a half-width kana), so only bytes that no
// Latin letter takes count as Japanese: a kana or kanji whose lead byte lies
// below the Latin-1 letters (every kana and common kanji), JIS punctuation,
// or a run of half-width kana that no plain letter touches.
std::optional<std::string> decodeShiftJis(std::span<const uint8_t> bytes) {
    Cp932Decoder decoder;
    if (!decoder.valid())
        return std::nullopt;
    std::string out;
    bool japanese = false;
    size_t halfWidthRun = 0;
    bool runTouchesLetter = false;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i];
        if (b < 0x80) {
            if (halfWidthRun >= 2 && !runTouchesLetter && !isAsciiLetter(b))
                japanese = true;
            halfWidthRun = 0;
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        size_t length = 1;
        if (isSjisLead(b)) {
            if (i + 1 >= bytes.size() || !isSjisTrail(bytes[i + 1]))
                return std::nullopt;
            length = 2;
        } else if (!(b >= 0xA1 && b <= 0xDF)) {
            return std::nullopt;
        }
        const auto c = decoder.decode(bytes.data() + i, length);
        if (!c || !isJapaneseText(*c))
            return std::nullopt;
        if (length == 1 && isKana(*c)) {
            if (halfWidthRun == 0)
                runTouchesLetter = i > 0 && isAsciiLetter(bytes[i - 1]);
            ++halfWidthRun;
        } else {
            if (halfWidthRun >= 2 && !runTouchesLetter)
                japanese = true;
            halfWidthRun = 0;
            if (length == 2 && b <= 0x9F)  // kana, common kanji, JIS punctuation
                japanese = true;
        }
        appendUtf8(out, *c);
        i += length;
    }
    if (halfWidthRun >= 2 && !runTouchesLetter)
        japanese = true;
    if (!japanese)
        return std::nullopt;
    return out;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string decodeLatin1(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes)
        appendUtf8(out, b);
    return out;
}

std::string decodeLegacyText(std::span<const uint8_t> bytes) {
    // Latin-1 wins whenever it reads as well.
    if (!readsAsLatin1(bytes)) {
        if (auto sjis = decodeShiftJis(bytes))
            return *sjis;
    }
    return decodeLatin1(bytes);
}

std::string decodeUtf16(std::span<const uint8_t> bytes, bool bigEndianDefault) {
    bool bigEndian = bigEndianDefault;
    size_t i = 0;
    if (bytes.size() >= 2) {
        if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
            bigEndian = false;
            i = 2;
        } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
            bigEndian = true;
            i = 2;
        }
    }
    auto unitAt = [&](size_t at) -> char32_t {
        return bigEndian ? (bytes[at] << 8) | bytes[at + 1] : bytes[at] | (bytes[at + 1] << 8);
    };
    std::string out;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t unit = unitAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, unit);  // a lone surrogate turns into U+FFFD there
    }
    return out;
}

std::string sanitizeUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i];
        size_t length = 0;
        char32_t c = 0;
        if (b < 0x80) {
            length = 1;
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        }
        bool ok = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; ok && k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms and surrogates are not UTF-8.
        if (ok && ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                   (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
            i += length;
        } else {
            appendUtf8(out, kReplacement);
            ++i;
        }
    }
    return out;
}

void copyUtf8Field(const std::string& text, char* field, size_t fieldSize) {
    if (fieldSize == 0)
        return;
    std::memset(field, 0, fieldSize);
    size_t length = std::min(text.size(), fieldSize - 1);
    // Step back over continuation bytes so no character is split.
    if (length < text.size()) {
        while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field, text.data(), length);
}

}  // namespace vexmur
