/*
 * Tests the command-line layer of kelvarro::zip: parseUnzipCommandLine and parseZipCommandLine
 * return an error text, empty on success, and fill a command. parseListText returns the names in
 * list-file text, and writeOutputText copies text into a caller's buffer. These cases accept a
 * relative destination folder, and a pattern list holding * collapses to no patterns.
 */
#include <gtest/gtest.h>

#include "commandline.h"
#include "listfile.h"
#include "outputtext.h"

#include <cstring>

using namespace kelvarro::zip;

// error is empty for lines that parse; the remaining fields then give the expected command.
TEST(ZipCommandLine, UnzipLines) {
    struct Case {
        const char* line;
        const char* error;  // "" when the line is accepted
        const char* archive = "";
        const char* destination = "";
        bool overwrite = false;
        std::vector<std::string> patterns = {};
    };
    // A * among the patterns leaves patterns empty, as a lone *.* does, while other patterns are
    // kept in order.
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
        {R"(-x "a.zip" "out/")", "", "a.zip", "out/", false, {}},
        {R"(-xoq a.zip out *.txt *.md)", "", "a.zip", "out", true, {"*.txt", "*.md"}},
        {R"(-x -o "a.zip" "out/" *.txt *)", "", "a.zip", "out/", true, {}},
        {"", "no archive given"},
        {"-x -o -q", "no archive given"},
        {R"(-x -o -q "a.zip")", "no destination folder given"},
        {R"(-x -o "a.zip" "")", "no destination folder given"},
        {R"(-x -o "a.zip "out/")", "unterminated quote in command line"},
        {R"(-x -d "a.zip" "out/")", "unknown option -d"},
    };
    // Fields are only compared when parsing succeeded.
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

// level is 6 unless a digit option sets it, and -r sets recurse.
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
    // The list path after @ runs to the line's end with its spaces, and a trailing CRLF is not
    // part of it.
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

// Both CRLF and LF end a line, blank lines are skipped, a leading UTF-8 byte order mark is dropped
// and a trailing space stays in the name.
TEST(ZipCommandLine, ListText) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(parseListText("a.jpg\r\nb c.png\r\n\r\n日本.txt\r\n"),
              (Names{"a.jpg", "b c.png", "日本.txt"}));
    EXPECT_EQ(parseListText("a\nb"), (Names{"a", "b"}));
    EXPECT_EQ(parseListText("\xEF\xBB\xBF"
                            "a \r\n"),
              (Names{"a "}));
    EXPECT_EQ(parseListText(""), Names{});
}

// Output is cut so the NUL fits: 5 bytes hold four characters, and a three-byte あ is kept or
// dropped whole.
TEST(ZipCommandLine, OutputTextIsCutAndTerminated) {
    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    writeOutputText("abcdefghijkl", buffer, 5);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], 'X');
    // Never split a UTF-8 character: "あ" is three bytes.
    writeOutputText("aあい", buffer, 6);
    EXPECT_STREQ(buffer, "aあ");
    // The newline shows as a space, and 8 bytes hold seven characters plus NUL, so "line br"
    // remains; the null and zero-size calls after it leave that text unchanged.
    writeOutputText("line\nbreak", buffer, 8);
    EXPECT_STREQ(buffer, "line br");
    writeOutputText("ignored", nullptr, 8);
    writeOutputText("ignored", buffer, 0);
    EXPECT_STREQ(buffer, "line br");
}
