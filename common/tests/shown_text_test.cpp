#include "common/shown_text.h"

#include <gtest/gtest.h>

using common::shownText;

TEST(ShownText, EscapesWhatCouldChangeTheMessage) {
    const struct {
        std::string stored;
        std::string shown;
    } cases[] = {
        {"報告書.txt", "報告書.txt"},
        {"plain name (1).txt", "plain name (1).txt"},
        {"back\\slash @home", "back\\slash @home"},
        {"", ""},
        // C0 controls, DEL and C1 controls.
        {"line\nbreak", "line\\x0Abreak"},
        {"\r\t", "\\x0D\\x09"},
        {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"del\x7F", "del\\x7F"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\u{009B}31m"},
        // Separators and bidirectional controls reorder or split the text.
        {"a\xE2\x80\xA8"
         "b",
         "a\\u{2028}b"},
        {"evil\xE2\x80\xAEtxt.exe", "evil\\u{202E}txt.exe"},
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},
        {"\xE2\x80\x8F\xD8\x9C", "\\u{200F}\\u{061C}"},
        // Invalid UTF-8: each stray byte on its own.
        {"bad\xFF.txt", "bad\\xFF.txt"},
        {"\xC3", "\\xC3"},
        {"\xC3(", "\\xC3("},
        {"\xE6\x97", "\\xE6\\x97"},
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong '/'
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\x80z", "\\x80z"},
        // Four-byte characters pass through.
        {"\xF0\x9F\x93\x84.txt", "\xF0\x9F\x93\x84.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(shownText(c.stored), c.shown);
    }
}
