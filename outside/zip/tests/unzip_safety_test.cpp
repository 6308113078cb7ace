// UnZip against hostile and foreign archives built byte by byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "rawzipbuilder.h"
#include "testsupport.h"

using namespace kelvarro::zip::test;

namespace {

class UnzipSafety : public ::testing::Test {
protected:
    // The archive sits in the sandbox beside the destination, so anything
    // escaping the destination shows up in the sandbox.
    int unpack(const std::vector<RawEntry>& entries, std::string* message = nullptr,
               const char* options = "-x -o -q") {
        writeFile(m_archive, buildZip(entries));
        return callUnZip(std::string(options) + " \"" + m_archive + "\" \"" + m_dest + "/\" *.*",
                         message);
    }
    std::map<std::string, std::string> sandboxWithoutDest() {
        auto tree = snapshot(m_sandbox.path());
        std::erase_if(tree, [](const auto& item) {
            return item.first == "in.zip" || item.first.rfind("dest", 0) == 0;
        });
        return tree;
    }

    ScratchDir m_sandbox;
    std::string m_archive = m_sandbox / "in.zip";
    std::string m_dest = m_sandbox / "dest";
};

RawEntry stored(std::string name, std::string data = "payload") {
    RawEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

}  // namespace

TEST_F(UnzipSafety, EscapingEntriesRefusedBeforeAnythingIsWritten) {
    RawEntry link = stored("link", "../../outside");
    link.madeBy = (3 << 8) | 20;
    link.externalAttributes = (S_IFLNK | 0777u) << 16;
    const std::pair<const char*, RawEntry> cases[] = {
        {"dot-dot", stored("../evil.txt")},
        {"dot-dot inside", stored("sub/../../evil.txt")},
        {"dot-dot with backslashes", stored("sub\\..\\..\\evil.txt")},
        {"absolute", stored(m_sandbox / "evil.txt")},
        {"drive letter", stored("C:\\evil.txt")},
        {"symbolic link", link},
    };
    for (const auto& [what, hostile] : cases) {
        SCOPED_TRACE(what);
        const auto before = sandboxWithoutDest();
        std::string message;
        // A harmless entry first: refusal must come before it is written too.
        EXPECT_EQ(unpack({stored("harmless.txt"), hostile}, &message), 3);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(sandboxWithoutDest(), before);
        EXPECT_FALSE(fs::exists(m_dest));
    }
    EXPECT_FALSE(fs::exists("/evil.txt"));
}

TEST_F(UnzipSafety, LinkAlreadyInDestinationIsNotFollowed) {
    fs::create_directories(m_dest);
    fs::create_directories(m_sandbox / "outside");
    fs::create_directory_symlink(m_sandbox / "outside", m_dest + "/link");
    EXPECT_NE(unpack({stored("link/planted.txt")}), 0);
    EXPECT_TRUE(fs::is_empty(m_sandbox / "outside"));

    // A link in the place of a file is replaced, its target left alone.
    writeFile(m_sandbox / "outside/target.txt", "outside");
    fs::create_symlink(m_sandbox / "outside/target.txt", m_dest + "/file.txt");
    EXPECT_EQ(unpack({stored("./", ""), stored("file.txt", "inside")}), 0);
    EXPECT_EQ(readFile(m_sandbox / "outside/target.txt"), "outside");
    EXPECT_FALSE(fs::is_symlink(m_dest + "/file.txt"));
    EXPECT_EQ(readFile(m_dest + "/file.txt"), "inside");
}

TEST_F(UnzipSafety, JapaneseNamesFromCp932AndUnicodeField) {
    // ソース\データ.txt in CP932: ソ ends in 0x5C, the byte of a backslash.
    const std::string sorce = "\x83\x5C\x81\x5B\x83\x58";
    const std::string data = "\x83\x66\x81\x5B\x83\x5E";
    RawEntry withField = stored("\x96\xBC\x91\x4F.txt", "field");  // 名前.txt in CP932
    withField.extra = unicodePathField(withField.name, "ユニコード名.txt");
    RawEntry flagged = stored("フラグ付き.txt", "flagged");
    flagged.flags = 1 << 11;
    RawEntry deflated = stored(sorce + "\\" + data + ".txt", std::string(5000, 'x'));
    deflated.method = 8;
    std::string message;
    ASSERT_EQ(unpack({stored(sorce + "/", ""), deflated, withField, flagged}, &message), 0)
        << message;
    const std::map<std::string, std::string> expected = {
        {"ソース", "<dir>"},
        {"ソース/データ.txt", std::string(5000, 'x')},
        {"ユニコード名.txt", "field"},
        {"フラグ付き.txt", "flagged"},
    };
    EXPECT_EQ(snapshot(m_dest), expected);
    struct stat st;
    ASSERT_EQ(stat((m_dest + "/ユニコード名.txt").c_str(), &st), 0);
    struct tm local = {};
    localtime_r(&st.st_mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 2020);
    EXPECT_EQ(local.tm_hour, 12);
}

TEST_F(UnzipSafety, BadDataFailsAndLeavesNoFile) {
    RawEntry bomb = stored("bomb.bin", std::string(8 << 20, '\0'));
    bomb.method = 8;
    bomb.declaredSize = 1000;
    RawEntry badCrc = stored("crc.txt", "some data");
    badCrc.crc = 0x12345678;
    RawEntry encrypted = stored("secret.txt", std::string(30, '\x5A'));
    encrypted.flags = 1;
    RawEntry huge = stored("huge.bin", "x");
    huge.zip64Size = 1ull << 60;  // far beyond any free space
    struct Case {
        const char* what;
        RawEntry entry;
        int code;
    };
    const Case cases[] = {
        {"size lies (bomb)", bomb, 5},
        {"crc mismatch", badCrc, 5},
        {"encrypted", encrypted, 3},
        {"declared size beyond free space", huge, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dest);
        std::string message;
        EXPECT_EQ(unpack({c.entry}, &message), c.code);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(snapshot(m_dest), (std::map<std::string, std::string>{}));
    }
}

TEST_F(UnzipSafety, TruncatedOrGarbageArchivesFail) {
    RawEntry big = stored("big.txt", std::string(20000, 'a'));
    big.method = 8;
    const std::string whole = buildZip({stored("a.txt"), big, stored("dir/b.txt", "bbb")});
    for (size_t cut : {size_t(0), size_t(10), size_t(40), whole.size() / 2, whole.size() - 30,
                       whole.size() - 1}) {
        SCOPED_TRACE(cut);
        writeFile(m_archive, whole.substr(0, cut));
        std::string message;
        EXPECT_NE(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*", &message), 0);
        EXPECT_FALSE(message.empty());
    }
    EXPECT_NE(callUnZip("-x -o -q \"" + m_sandbox / "missing.zip" + "\" \"" + m_dest + "/\" *.*"),
              0);
}

TEST_F(UnzipSafety, ExistingFilesReplacedOnlyWithOverwrite) {
    fs::create_directories(m_dest);
    writeFile(m_dest + "/a.txt", "old");
    EXPECT_EQ(unpack({stored("a.txt", "new")}, nullptr, "-x -q"), 6);
    EXPECT_EQ(readFile(m_dest + "/a.txt"), "old");
    EXPECT_EQ(unpack({stored("a.txt", "new")}), 0);
    EXPECT_EQ(readFile(m_dest + "/a.txt"), "new");
    EXPECT_EQ(snapshot(m_dest).size(), 1u);  // no temporary file left behind
}

TEST_F(UnzipSafety, PatternsSelectEntries) {
    EXPECT_EQ(unpack({stored("a.txt"), stored("b.bin")}, nullptr, "-x -o"), 0);
    writeFile(m_archive, buildZip({stored("a.txt"), stored("b.bin")}));
    fs::remove_all(m_dest);
    EXPECT_EQ(callUnZip("-x -o \"" + m_archive + "\" \"" + m_dest + "\" *.txt"), 0);
    EXPECT_EQ(snapshot(m_dest), (std::map<std::string, std::string>{{"a.txt", "payload"}}));
}
