/*
 * Tests the command-line layer: parseUnzipCommandLine and parseZipCommandLine return an error
 * text, empty on success, and fill an UnzipCommand or ZipCommand. parseListText splits a list file
 * into names, and writeOutputText and common::shownText render text for callers' buffers. The
 * cases pin the accepted grammar: quoted paths with spaces and non-ASCII text, combined flags and
 * a trailing CRLF. They also pin the refusals for lines whose shape a name could have changed. The
 * output tests check truncation on UTF-8 boundaries and that control and bidirectional characters
 * are shown as escapes.
 */
#include <gtest/gtest.h>

#include "command_line.h"
#include "common/shown_text.h"
#include "list_file.h"
#include "output_text.h"

#include <cstring>

using namespace zip32;

// Fields after error hold defaults, so failing cases list only the line and the expected message.
TEST(ZipCommandLine, UnzipLines) {
    struct Case {
        const char* line;
        const char* error;  // "" when the line is accepted
        const char* archive = "";
        const char* destination = "";
        bool overwrite = false;
        std::vector<std::string> patterns = {};
    };
    // A lone *.* pattern leaves patterns empty, -o sets overwrite, and -xoq combines the flags in
    // one token.
    const Case cases[] = {
        {R"(-x -o -q "/in/song.zip" "/app/Compress/song/" *.*)",
         "",
         "/in/song.zip",
         "/app/Compress/song/",
         true,
         {}},
        {R"(-x -o -q "/my files/曲 1.zip" "/app/Compress/曲 1/" *.*)",
         "",
         "/my files/曲 1.zip",
         "/app/Compress/曲 1/",
         true,
         {}},
        {R"(-x "a.zip" "/out/")", "", "a.zip", "/out/", false, {}},
        {R"(-xoq a.zip /out *.txt *.md)", "", "a.zip", "/out", true, {"*.txt", "*.md"}},
        {"-x \"/a.zip\" \"/out/\" *.*\r\n", "", "/a.zip", "/out/", false, {}},
        // A leading '-' inside quotes is a name, not an option.
        {R"(-x -o -q "/in/-x.zip" "/app/Compress/-x/" *.*)",
         "",
         "/in/-x.zip",
         "/app/Compress/-x/",
         true,
         {}},
        {"", "no archive given"},
        {"-x -o -q", "no archive given"},
        {R"(-x -o -q "a.zip")", "no destination folder given"},
        {R"(-x -o "a.zip" "")", "no destination folder given"},
        {R"(-x -o "a.zip "/out/")", "misplaced quote in command line"},
        {R"(-x -o "a.zip" "/out/)", "unterminated quote in command line"},
        {R"(-x -d "a.zip" "/out/")", "unknown option -d"},
    };
    // Command fields are compared only when the line is expected to parse.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UnzipCommand command;
        EXPECT_EQ(parseUnzipCommandLine(c.line, command), c.error);
        if (*c.error)
            continue;
        EXPECT_EQ(command.archivePath, c.archive);
        EXPECT_EQ(command.destinationDir, c.destination);
        EXPECT_EQ(command.overwrite, c.overwrite);
        EXPECT_EQ(command.patterns, c.patterns);
    }
}

// Here level defaults to 6 when no digit option appears, -r sets recurse, and an operand starting
// with @ names the list file in place of names.
TEST(ZipCommandLine, ZipLines) {
    struct Case {
        const char* line;
        const char* error;
        const char* archive = "";
        const char* base = "";
        const char* list = "";
        bool recurse = false;
        int level = 6;
        std::vector<std::string> names = {};
    };
    // The third operand is either @path or one or more names; a bare @ or no third operand is an
    // error, while an empty quoted base folder is accepted.
    const Case cases[] = {
        {R"(-r  -9 "/app/Compress/a.zip" "/pics/" @/app/Com.lst)",
         "",
         "/app/Compress/a.zip",
         "/pics/",
         "/app/Com.lst",
         true,
         9,
         {}},
        // The list path runs to the end of the line, spaces and all.
        {R"(-r  -9 "/ア プリ/Compress/a b.zip" "/写 真/" @/ア プリ/Com list.lst)",
         "",
         "/ア プリ/Compress/a b.zip",
         "/写 真/",
         "/ア プリ/Com list.lst",
         true,
         9,
         {}},
        {"-r  -9 \"/a.zip\" \"/p/\" @/app/Com.lst\r\n",
         "",
         "/a.zip",
         "/p/",
         "/app/Com.lst",
         true,
         9,
         {}},
        {R"("a.zip" "" x.txt "y z.txt")", "", "a.zip", "", "", false, 6, {"x.txt", "y z.txt"}},
        {R"(-1 a.zip base/ x)", "", "a.zip", "base/", "", false, 1, {"x"}},
        {R"(-r -9 "a.zip" "/p/" @)", "no list file after @"},
        {R"(-r -9 "a.zip" "/p/")", "no files to archive given"},
        {R"(-r -9 "a.zip")", "no base folder given"},
        {R"(-r -9)", "no archive given"},
        {R"(-rj "a.zip" "/p/" @l)", "unknown option -j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ZipCommand command;
        EXPECT_EQ(parseZipCommandLine(c.line, command), c.error);
        if (*c.error)
            continue;
        EXPECT_EQ(command.archivePath, c.archive);
        EXPECT_EQ(command.baseDir, c.base);
        EXPECT_EQ(command.listFilePath, c.list);
        EXPECT_EQ(command.recurse, c.recurse);
        EXPECT_EQ(command.level, c.level);
        EXPECT_EQ(command.names, c.names);
    }
}

// Lines whose shape was changed by what a name held (a quote, a control
// character) or that lost an operand are refused whole, never guessed at.
TEST(ZipCommandLine, MalformedLinesAreRefused) {
    // what labels each case in failure output, since the lines themselves can hold control
    // characters.
    struct Case {
        const char* what;
        std::string line;
        const char* error;
    };
    // For unzip, the destination must be absolute with no . or .. step, options must precede
    // operands, and *.* or * must stand alone as the pattern; a quote inside a name splits the
    // line into extra operands, which these rules then catch.
    const Case unzipCases[] = {
        // The archive q" "." "z.zip beside a ZIP named q.
        {"quote in a name", R"(-x -o -q "/d/q" "." "z.zip" "/app/Compress/q" "." "z/" *.*)",
         "destination folder is not an absolute path"},
        {"quote in a folder name", R"(-x -o -q "/h/a" "/tmp/x/" "b/x.zip" "/app/Compress/x/" *.*)",
         "extra operand beside *.*"},
        {"quote inside a token", R"(-x -o -q "/d/a"b.zip" "/app/Compress/a/" *.*)",
         "misplaced quote in command line"},
        {"quote inside an unquoted token", R"(-x -o -q /d/a"b.zip "/out/" *.*)",
         "misplaced quote in command line"},
        {"newline in a name", "-x -o -q \"/d/a\nb.zip\" \"/app/Compress/a\nb/\" *.*",
         "control character in command line"},
        {"escape in a name", "-x \"/d/\x1b[2J.zip\" \"/out/\" *.*",
         "control character in command line"},
        {"relative destination", R"(-x -o "/a.zip" "out/" *.*)",
         "destination folder is not an absolute path"},
        {"dot-dot destination", R"(-x -o "/a.zip" "/app/Compress/../" *.*)",
         "destination folder has a . or .. step"},
        {"dot destination", R"(-x -o "/a.zip" "/app/Compress/./" *.*)",
         "destination folder has a . or .. step"},
        {"dot-dot at the end", R"(-x -o "/a.zip" "/app/Compress/..")",
         "destination folder has a . or .. step"},
        {"option after an operand", R"(-x "/a.zip" -o "/out/")", "option after an operand: -o"},
        {"every entry beside a pattern", R"(-x "/a.zip" "/out/" *.txt *)",
         "extra operand beside *"},
        {"empty pattern", R"(-x "/a.zip" "/out/" "")", "empty name pattern"},
        {"destination missing", R"(-x -o -q "/a.zip" *.*)",
         "destination folder is not an absolute path"},
    };
    for (const Case& c : unzipCases) {
        SCOPED_TRACE(c.what);
        UnzipCommand command;
        EXPECT_EQ(parseUnzipCommandLine(c.line, command), c.error);
    }
    // For zip, a quote in a name leaves extra operands before the @ list file, and a quote or
    // control character anywhere, even in the list path that runs to the line's end, refuses the
    // line.
    const Case zipCases[] = {
        {"quote in the archive name", R"(-r  -9 "/app/Compress/q" "x.zip" "/pics/" @/app/Com.lst)",
         "extra operand before the list file: /pics/"},
        {"quote inside a token", R"(-r  -9 "/app/Compress/q"x.zip" "/pics/" @/app/Com.lst)",
         "misplaced quote in command line"},
        {"quote in the list path", R"(-r  -9 "/a.zip" "/pics/" @/app/C"om.lst)",
         "misplaced quote in command line"},
        {"newline in the base folder", "-r  -9 \"/a.zip\" \"/pi\ncs/\" @/app/Com.lst",
         "control character in command line"},
        {"newline inside the list path", "-r  -9 \"/a.zip\" \"/p/\" @/app/Com\n.lst",
         "control character in command line"},
        {"option after an operand", R"(-r "/a.zip" -9 "/p/" @/l)", "option after an operand: -9"},
        {"names beside the list", R"(-r "/a.zip" "/p/" x.txt @/l)",
         "extra operand before the list file: x.txt"},
        {"empty name", R"("/a.zip" "/p/" "")", "empty name to archive"},
    };
    for (const Case& c : zipCases) {
        SCOPED_TRACE(c.what);
        ZipCommand command;
        EXPECT_EQ(parseZipCommandLine(c.line, command), c.error);
    }
}

// Lines may end in CRLF or LF, a leading UTF-8 byte order mark and blank lines are dropped, and
// trailing spaces and quotes are kept. Any other control character, such as a lone CR, fails with
// its 1-based line number.
TEST(ZipCommandLine, ListText) {
    using Names = std::vector<std::string>;
    struct Case {
        std::string text;
        Names names;
        const char* error = "";
    };
    const Case cases[] = {
        {"a.jpg\r\nb c.png\r\n\r\n日本.txt\r\n", {"a.jpg", "b c.png", "日本.txt"}},
        {"a\nb", {"a", "b"}},
        {"\xEF\xBB\xBF"
         "a \r\n",
         {"a "}},
        {"quo\"te.txt\r\n", {"quo\"te.txt"}},
        {"", {}},
        {"a\r\nb\rc.txt\r\n", {}, "control character in line 2 of the list file"},
        {"tab\there\n", {}, "control character in line 1 of the list file"},
        {"esc\x1b[0m\n", {}, "control character in line 1 of the list file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Names names;
        std::string error;
        // The return value is true exactly when no error is set, and failing cases expect no
        // names.
        EXPECT_EQ(parseListText(c.text, names, error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(names, c.names);
    }
}

// A size of 5 fits four bytes plus the terminating NUL and leaves buffer[5] untouched. In 6 bytes,
// a (1) plus あ (3) plus NUL is 5, and い would need 3 more, so it is dropped whole. A null buffer
// or a size of 0 writes nothing.
TEST(ZipCommandLine, OutputTextIsCutAndTerminated) {
    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    writeOutputText("abcdefghijkl", buffer, 5);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], 'X');
    // Never split a UTF-8 character: "あ" is three bytes.
    writeOutputText("aあい", buffer, 6);
    EXPECT_STREQ(buffer, "aあ");
    writeOutputText("ignored", nullptr, 8);
    writeOutputText("ignored", buffer, 0);
    EXPECT_STREQ(buffer, "aあ");
}

// Names reach the output text from archives and folders: nothing in them may
// break the line, reorder it or reach a terminal as an escape sequence.
TEST(ZipCommandLine, OutputTextShowsControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"line\nbreak\r", "line\\x0Abreak\\x0D"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
        {"c1 \xC2\x9B", "c1 \\u{009B}"},
        {"rlo \xE2\x80\xAEtxt.exe", "rlo \\u{202E}txt.exe"},
        {"isolate \xE2\x81\xA6x", "isolate \\u{2066}x"},
        {"日本語 é ok", "日本語 é ok"},
    };
    for (const auto& [raw, shown] : cases) {
        EXPECT_EQ(common::shownText(raw), shown);
        char buffer[64];
        // writeOutputText gives the same shown form when the buffer is large enough.
        writeOutputText(raw, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), shown);
    }
}
