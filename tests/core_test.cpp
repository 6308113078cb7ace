/*
 * Checks plain core helpers with fixed paths: the pieces of the unzip and zip command lines and of
 * the list file built from work entries, where output goes for a writable and a read-only program
 * folder, how display names escape control and format characters, and that binding into an absent
 * library throws a BindError naming both file and function. Only the binder test needs AppFixture.
 */
#include "core/display_name.h"
#include "core/library_binder.h"
#include "core/program_folder.h"
#include "core/zip_commands.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

TEST(ZipCommands, PiecesOfTheCommandLines) {
    const ProgramFolder folder("/tool");
    // The unpack target is Compress/<stem>/ below the output folder, so "/in/song.zip" unpacks
    // into "/app/Compress/song/".
    EXPECT_EQ(unpackCommand(ProgramFolder("/app"), "/in/song.zip"),
              "-x -o -q \"/in/song.zip\" \"/app/Compress/song/\" *.*");
    EXPECT_EQ(GetFolderPart("/pics/a.jpg"), "/pics/");
    // GetFolderPart keeps up to the last separator found after the first character; with none, it
    // returns the whole path.
    EXPECT_EQ(GetFolderPart("/a.jpg"), "/a.jpg") << "the first character is never the separator";
    EXPECT_EQ(GetFolderPart("a.jpg"), "a.jpg");
    // The archive takes its name from the first entry's stem: a.jpg gives a.zip.
    EXPECT_EQ(archivePath(folder.child("Compress"), {"/pics/a.jpg", "/pics/b.png"}),
              "/tool/Compress/a.zip");
    // The base folder is the folder the entries share, and each list line is a path relative to
    // it, ended by CRLF.
    EXPECT_EQ(archiveBaseFolder({"/pics/a b.jpg", "/pics/夏.png"}), "/pics/");
    EXPECT_EQ(archiveListContent({"/pics/a b.jpg", "/pics/夏.png"}, "/pics/"),
              QByteArray("a b.jpg\r\n夏.png\r\n"));
    // Entries from other folders keep their own files rather than being taken
    // for same-named files of the first entry's folder.
    EXPECT_EQ(archiveBaseFolder({"/home/u/pics/a.jpg", "/home/u/docs/a.txt"}), "/home/u/");
    EXPECT_EQ(archiveListContent({"/home/u/pics/a.jpg", "/home/u/docs/a.txt"}, "/home/u/"),
              QByteArray("pics/a.jpg\r\ndocs/a.txt\r\n"));
    // With nothing shared beyond the root, the base folder is "/".
    EXPECT_EQ(archiveBaseFolder({"/a/x.txt", "/b/y.txt"}), "/");
    // The double space after -r is part of the expected text; the list file is passed with a
    // leading "@".
    EXPECT_EQ(zipCommand("/tool/Compress/a.zip", "/pics/", "/tool/Com.lst"),
              "-r  -9 \"/tool/Compress/a.zip\" \"/pics/\" @/tool/Com.lst");
}

// An installed copy in a folder the user cannot write keeps its output in the
// user's own folder; a copy the user unpacked keeps it beside itself.
TEST(ProgramFolder, OutputGoesBesideTheProgramOnlyWhereTheUserMayWrite) {
    struct Case {
        bool writable;
        QString documents;
        QString expected;
    };
    // Writable keeps the program folder. Otherwise "/Kelvarro" goes below the documents folder
    // without doubling its trailing slash, and an empty documents path falls back to the home
    // folder, given here with its slash.
    const Case cases[] = {
        {true, "/home/u/Documents", "/opt/kelvarro"},
        {false, "/home/u/Documents", "/home/u/Documents/Kelvarro"},
        {false, "/home/u/ドキュメント/", "/home/u/ドキュメント/Kelvarro"},
        {false, "", "/home/u/Kelvarro"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outputRootFor("/opt/kelvarro", c.writable, c.documents, "/home/u/"), c.expected)
            << c.documents.toStdString();
    }
    // With two arguments, path() stays the first folder while child() and unpackCommand work below
    // the second.
    const ProgramFolder installed("/usr/lib/kelvarro", "/home/u/Kelvarro/");
    EXPECT_EQ(installed.path(), "/usr/lib/kelvarro") << "libraries are still bound from here";
    EXPECT_EQ(installed.child(ProgramFolder::kMusic), "/home/u/Kelvarro/Music");
    EXPECT_EQ(unpackCommand(installed, "/in/song.zip"),
              "-x -o -q \"/in/song.zip\" \"/home/u/Kelvarro/Compress/song/\" *.*");
    // A trailing slash on a one-argument folder is not doubled by child().
    EXPECT_EQ(ProgramFolder("/tool/").child("Com.lst"), "/tool/Com.lst");
}

TEST(DisplayName, ControlCharactersAreShownEscaped) {
    EXPECT_EQ(displayName("/in/a\nb\tc\x1b[2J\x7f.zip"), "/in/a\\x0Ab\\x09c\\x1B[2J\\x7F.zip");
    EXPECT_EQ(displayName(QString::fromUtf8("evil\u202Etxt.exe \u0085 \u2028")),
              "evil\\u{202E}txt.exe \\u{0085} \\u{2028}");
    EXPECT_EQ(displayName("夏の写真 (1).zip"), "夏の写真 (1).zip");
}

TEST(LibraryBinder, MissingLibraryOrFunctionIsABindErrorNamingBoth) {
    AppFixture app;
    // library() hands back an object even for a file that does not exist; the failure only shows
    // when a symbol is resolved.
    SharedLibrary& missing = app.binder.library("libAbsent.so");
    try {
        missing.resolveSymbol("AbsentFunction");
        FAIL() << "expected a BindError";
    } catch (const BindError& error) {
        EXPECT_EQ(error.file(), "libAbsent.so");
        EXPECT_EQ(error.function(), "AbsentFunction");
        EXPECT_TRUE(error.userMessage().contains("libAbsent.so"));
        EXPECT_TRUE(error.userMessage().contains("AbsentFunction"));
    }
    EXPECT_EQ(&missing, &app.binder.library("libAbsent.so")) << "one library object per file";
}

}  // namespace
}  // namespace kelvarro
