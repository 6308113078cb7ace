#include "text_decode.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <vector>

using namespace vexmur;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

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

namespace {

// The bytes a tagger stores for utf8 text in the given character set.
std::vector<uint8_t> encoded(const char* charset, const std::string& utf8) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
    std::vector<uint8_t> out(utf8.size() * 2 + 4);
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

// Western titles stored as ISO-8859-1 beside Japanese titles stored as
// Shift-JIS: each must come back as it was written.
TEST(TextDecode, LatinWordsAndJapaneseTitlesKeepTheirOwnReading) {
    const char* latin1[] = {
        // French
        "Hélène",
        "Sérénade",
        "Génération",
        "Célébration",
        "éléphant",
        "Noël",
        "Déjà vu",
        "Château",
        "Français",
        "À la claire fontaine",
        "Ça plane pour moi",
        "Où est-il ?",
        "Bientôt l'été",
        "«Café»",
        // German
        "Müller",
        "Größe",
        "Straße",
        "Über den Wolken",
        "Fußball",
        "Schön",
        "Mädchen",
        // Spanish
        "Canción",
        "España",
        "Día de la Música",
        "Corazón",
        "Mañana",
        "¿Qué?",
        // Icelandic
        "Ágætis byrjun",
        "Hoppípolla",
        "Heimþrá",
        "Sæglópur",
        "Íslenska",
        "Þú ert",
        "Ég",
        // Portuguese
        "Canção",
        "Coração",
        "São Paulo",
        "Português",
        "Saudade é",
        "Olá",
        "Ó mar",
        // symbols
        "© 2001",
        "20° Celsius",
        "1½ hours",
    };
    for (const char* title : latin1)
        EXPECT_EQ(decodeLegacyText(encoded("ISO-8859-1", title)), title);
    // Windows taggers add their quotes and dashes; ’ followed by a letter is
    // a common kanji in Shift-JIS, yet the title stays Western.
    for (const char* title : {"Hélène’s Song", "Don’t Stop – Live", "“Mädchen”", "Hits 1990–2000",
                              "L’été…", "Prix €5", "Brand™ Song", "‘Ça va’"}) {
        const auto bytes = encoded("CP1252", title);
        EXPECT_EQ(decodeLegacyText(bytes), decodeLatin1(bytes)) << title;
    }

    const char* japanese[] = {
        "さくら",
        "千本桜",
        "残酷な天使のテーゼ",
        "日本",
        "東京",
        "歌手",
        "テスト",
        "ｱﾆﾒ",
        "ﾃｽﾄ",
        "「夜に駆ける」",
        "君の名は。",
        "Best の",
        "Love ソング",
        "ドラえもんのうた",
        "上を向いて歩こう",
        "津軽海峡・冬景色",
        "川の流れのように",
        "ＴＯＫＩＯ",
        // kanji whose bytes are Windows quotes and dashes beside letters
        "電波",
        "電",
        "草",
        "送別",
        "大地",
    };
    for (const char* title : japanese)
        EXPECT_EQ(decodeLegacyText(encoded("CP932", title)), title);
}

TEST(TextDecode, Utf16ByteOrderAndSurrogates) {
    // "日本" with a BOM of each order, then without BOM, then U+1F3B5 as a pair.
    EXPECT_EQ(decodeUtf16(bytes({0xFF, 0xFE, 0xE5, 0x65, 0x2C, 0x67}), true), "日本");
    EXPECT_EQ(decodeUtf16(bytes({0xFE, 0xFF, 0x65, 0xE5, 0x67, 0x2C}), false), "日本");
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
    EXPECT_EQ(sanitizeUtf8(bytes({0xC0, 0x80})), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong NUL
    EXPECT_EQ(sanitizeUtf8(bytes({0xED, 0xA0, 0x80})),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");                         // surrogate
    EXPECT_EQ(sanitizeUtf8(bytes({0xE6, 0x97})), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut short
}

TEST(TextDecode, FieldIsCutAtCharacterBoundary) {
    char field[8];
    std::memset(field, 'x', sizeof(field));
    copyUtf8Field("ab日本語", field, sizeof(field));  // 2 + 3 + 3 + 3 bytes: only "ab日" fits in 7
    EXPECT_STREQ(field, "ab日");
    EXPECT_EQ(field[5], 0);
    EXPECT_EQ(field[7], 0);

    copyUtf8Field("abcdefghij", field, sizeof(field));
    EXPECT_STREQ(field, "abcdefg");
    copyUtf8Field("", field, sizeof(field));
    EXPECT_STREQ(field, "");
}
