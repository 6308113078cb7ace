#include "text_decode.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vexmur {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isJapaneseLetter(char32_t c) {
    return (c >= 0x3041 && c <= 0x30FF)     // hiragana, katakana
           || (c >= 0x4E00 && c <= 0x9FFF)  // CJK unified ideographs
           || (c >= 0x3400 && c <= 0x4DBF)  // extension A
           || (c >= 0xF900 && c <= 0xFAFF)  // compatibility ideographs
           || (c >= 0xFF66 && c <= 0xFF9F)  // half-width katakana
           || c == 0x3005;                  // 々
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
// Japanese.  Single accented Latin letters (é followed by a letter forms a
// valid level-2 kanji, É alone a half-width kana) must not flip a Latin title,
// so the text must hold a kana or kanji with a lead byte outside the Latin-1
// letter range, or two Japanese letters in a row.
std::optional<std::string> decodeShiftJis(std::span<const uint8_t> bytes) {
    Cp932Decoder decoder;
    if (!decoder.valid())
        return std::nullopt;
    std::string out;
    bool convincing = false;
    bool previousJapanese = false;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i];
        size_t length = 1;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            previousJapanese = false;
            ++i;
            continue;
        }
        if (isSjisLead(b)) {
            if (i + 1 >= bytes.size() || !isSjisTrail(bytes[i + 1]))
                return std::nullopt;
            length = 2;
        } else if (!(b >= 0xA1 && b <= 0xDF)) {
            return std::nullopt;
        }
        const auto c = decoder.decode(bytes.data() + i, length);
        if (!c)
            return std::nullopt;
        const bool japanese = isJapaneseLetter(*c);
        if (japanese && ((length == 2 && b <= 0x9F) || previousJapanese))
            convincing = true;
        previousJapanese = japanese;
        appendUtf8(out, *c);
        i += length;
    }
    if (!convincing)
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
    if (auto sjis = decodeShiftJis(bytes))
        return *sjis;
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
