/*
 * Checks the text helpers: decodeLegacyText picks a Latin-1 or Shift-JIS reading for raw tag
 * bytes, decodeUtf16 reads byte-order marks and takes a flag for unmarked input, sanitizeUtf8
 * swaps invalid bytes for replacement characters, and copyUtf8Field fills a fixed buffer without
 * splitting a character. Each test compares the result with an expected UTF-8 string.
 */
#include "text_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace vexmur;

namespace {

// Narrows each int to a byte, so high literals need no casts; values outside 0 to 255 wrap modulo
// 256.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Copies the text without its terminator; bytes("") is an empty vector.
std::vector<uint8_t> bytes(const char* text) {
    return {text, text + std::strlen(text)};
}

struct LegacyCase {
    const char* name;
    std::vector<uint8_t> input;
    const char* expected;
};

}  // namespace

TEST(TextDecode, LegacyTextPicksShiftJisOnlyForConvincingJapanese) {
    const LegacyCase cases[] = {
        {"ascii", bytes("Plain Title 123"), "Plain Title 123"},
        {"latin1 accent at end", bytes({'C', 'a', 'f', 0xE9}), "Café"},
        // é followed by a letter forms a valid level-2 kanji; one alone is not enough.
        {"latin1 accent mid-word", bytes({'P', 'o', 'k', 0xE9, 'm', 'o', 'n'}), "Pokémon"},
        // É alone is a half-width kana byte.
        {"latin1 capital accent", bytes({'C', 'A', 'F', 0xC9}), "CAFÉ"},
        {"latin1 invalid as cp932", bytes({0xDC, 'n', 0xEF, 'c', 0xF6, 'd', 0xE9}), "Ünïcödé"},
        {"latin1 nbsp and symbols", bytes({0xA9, ' ', '2', '0', '0', '1'}), "© 2001"},
        {"katakana", bytes({0x83, 0x65, 0x83, 0x58, 0x83, 0x67}), "テスト"},
        {"kanji", bytes({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}), "日本語"},
        {"hiragana with ascii", bytes({'B', 'e', 's', 't', ' ', 0x82, 0xCC}), "Best の"},
        {"half-width kana run", bytes({0xC3, 0xBD, 0xC4}), "ﾃｽﾄ"},
        {"cut double-byte char", bytes({0x83, 0x65, 0x83}),
         "\xC2\x83"
         "e\xC2\x83"},
        {"empty", bytes(""), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeLegacyText(c.input), c.expected) << c.name;
}

TEST(TextDecode, Utf16ByteOrderAndSurrogates) {
    // "日本" with a BOM of each order, then without BOM, then U+1F3B5 as a pair.
    EXPECT_EQ(decodeUtf16(bytes({0xFF, 0xFE, 0xE5, 0x65, 0x2C, 0x67}), true), "日本");
    EXPECT_EQ(decodeUtf16(bytes({0xFE, 0xFF, 0x65, 0xE5, 0x67, 0x2C}), false), "日本");
    // With no mark, the flag alone decides the byte order.
    EXPECT_EQ(decodeUtf16(bytes({0x65, 0xE5}), true), "日");
    EXPECT_EQ(decodeUtf16(bytes({0x3C, 0xD8, 0xB5, 0xDF}), false), "\xF0\x9F\x8E\xB5");
    // A lone surrogate and an odd trailing byte.
    EXPECT_EQ(decodeUtf16(bytes({0x3C, 0xD8, 'A', 0x00, 'B'}), false),
              "\xEF\xBF\xBD"
              "A");
}

TEST(TextDecode, Utf8IsSanitised) {
    EXPECT_EQ(sanitizeUtf8(bytes("日本語 ok")), "日本語 ok");
    EXPECT_EQ(sanitizeUtf8(bytes({'a', 0xFF, 'b'})),
              "a\xEF\xBF\xBD"
              "b");
    // Counts show one replacement per rejected byte: two for the two-byte overlong form, three for
    // the surrogate.
    EXPECT_EQ(sanitizeUtf8(bytes({0xC0, 0x80})), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong NUL
    EXPECT_EQ(sanitizeUtf8(bytes({0xED, 0xA0, 0x80})),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");                         // surrogate
    EXPECT_EQ(sanitizeUtf8(bytes({0xE6, 0x97})), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut short
}

TEST(TextDecode, FieldIsCutAtCharacterBoundary) {
    char field[8];
    // Prefilled with 'x' so the checks below can see that bytes past the terminator are zeroed,
    // not left as they were.
    std::memset(field, 'x', sizeof(field));
    copyUtf8Field("ab日本語", field, sizeof(field));  // 2 + 3 + 3 + 3 bytes: only "ab日" fits in 7
    EXPECT_STREQ(field, "ab日");
    EXPECT_EQ(field[5], 0);
    // The zero at the last index shows the rest of the buffer is cleared, not just the terminator
    // position.
    EXPECT_EQ(field[7], 0);

    copyUtf8Field("abcdefghij", field, sizeof(field));
    // Ten ASCII bytes into eight keep seven plus the terminator.
    EXPECT_STREQ(field, "abcdefg");
    copyUtf8Field("", field, sizeof(field));
    EXPECT_STREQ(field, "");
}
