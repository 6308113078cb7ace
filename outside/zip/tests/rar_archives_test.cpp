// UnZip and UnZipList on RAR 4 and RAR 5 archives: real ones written by
// RARLAB's rar and WinRAR (testdata/rar, origins in its README) and stored
// ones made here by testdata/rar/make_rar.py. An archive that unpacks gives
// the tree bsdtar extracts from it, with the same file times; a hostile one
// is refused with nothing written outside the destination, and a damaged one
// leaves nothing under a final name.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "test_support.h"
#include "unzip32.h"

using namespace zip32::test;

namespace {

using Tree = std::map<std::string, std::string>;

const std::string kRarData = KELVARRO_TESTDATA_DIR "/rar/";

// File contents reduced to their size and a hash, so a difference prints as
// a name rather than as kilobytes.
Tree digest(const Tree& tree) {
    Tree out;
    for (const auto& [name, content] : tree)
        out[name] = content == "<dir>" || content == "<link>"
                        ? content
                        : std::to_string(content.size()) + " bytes #" +
                              std::to_string(std::hash<std::string>{}(content));
    return out;
}

// Regular files' modification times, to the second.
std::map<std::string, int64_t> fileTimes(const fs::path& root) {
    std::map<std::string, int64_t> times;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file() && !item.is_symlink())
            times[fs::relative(item.path(), root).string()] =
                std::chrono::floor<std::chrono::seconds>(
                    std::chrono::file_clock::to_sys(item.last_write_time()))
                    .time_since_epoch()
                    .count();
    }
    return times;
}

struct Listed {
    std::string name;
    uint64_t size;
    bool isFolder;
};

int listArchive(const std::string& archive, std::vector<Listed>& entries, std::string& reason) {
    char text[512] = {};
    const int result = UnZipList(
        archive.c_str(),
        [](void* userData, const char* name, uint64_t size, uint32_t, int32_t isFolder) {
            static_cast<std::vector<Listed>*>(userData)->push_back({name, size, isFolder != 0});
        },
        &entries, text, sizeof text);
    reason = text;
    return result;
}

int unpack(const std::string& archive, const std::string& dest, std::string* message = nullptr) {
    return callUnZip("-x -o -q \"" + archive + "\" \"" + dest + "/\" *.*", message);
}

// Writes a stored RAR archive: format 4 or 5, entries as make_rar.py reads them.
void makeRar(const std::string& archive, int format, const std::string& entries, int dropTail = 0) {
    const std::string description = "{\"format\":" + std::to_string(format) +
                                    ",\"drop_tail\":" + std::to_string(dropTail) +
                                    ",\"entries\":" + entries + "}";
    ASSERT_EQ(runProgram({"python3", kRarData + "make_rar.py", archive, description}), 0)
        << description;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct Refused {
    std::string what;
    std::string file;     // under testdata/rar, or empty for a made one
    int format;           // a made one: format and entries; "@OUTSIDE@" in them
    std::string entries;  // stands for an absolute path beside the destination
    int result;
    std::string reasonStart = {};
    int dropTail = 0;
};

struct Accepted {
    std::string what;
    std::string file;  // under testdata/rar, or empty for a made one
    int format = 5;    // a made one: format and entries
    std::string entries;
    std::vector<std::string> mustList;  // names UnZipList must give
    std::vector<std::string> bsdtarOptions = {};
};

class RarArchives : public ::testing::Test {
protected:
    // Unpacks each archive with bsdtar and with UnZip and compares the trees
    // and file times, then checks UnZipList against what UnZip wrote.
    void runAccepted(const std::vector<Accepted>& table) {
        for (const Accepted& item : table) {
            SCOPED_TRACE(item.what);
            const std::string archive = m_scratch / "in.rar";
            const std::string ref = m_scratch / "ref";
            const std::string out = m_scratch / "out";
            fs::remove(archive);
            fs::remove_all(ref);
            fs::remove_all(out);
            fs::create_directories(ref);
            if (item.file.empty())
                makeRar(archive, item.format, item.entries);
            else
                fs::copy_file(kRarData + item.file, archive);

            // 7-Zip reads RAR without libarchive, a check of the made fixture
            // itself (Debian's 7-Zip lacks RAR's decompressors, not its stored data).
            if (item.file.empty()) {
                ASSERT_EQ(runProgram({"7z", "t", "-bd", archive}), 0) << "7z tests the archive";
            }
            // bsdtar writes names in the locale's character set.
            std::vector<std::string> bsdtar = {"env", "LC_ALL=C.UTF-8", "bsdtar"};
            bsdtar.insert(bsdtar.end(), item.bsdtarOptions.begin(), item.bsdtarOptions.end());
            bsdtar.insert(bsdtar.end(), {"-xf", archive});
            ASSERT_EQ(runProgram(bsdtar, ref), 0) << "bsdtar takes the archive";
            const Tree expected = snapshot(ref);
            ASSERT_FALSE(expected.empty());

            std::string message;
            EXPECT_EQ(unpack(archive, out, &message), 0) << message;
            const Tree unpacked = snapshot(out);
            EXPECT_EQ(digest(unpacked), digest(expected));
            EXPECT_EQ(fileTimes(out), fileTimes(ref));

            std::vector<Listed> listed;
            ASSERT_EQ(listArchive(archive, listed, message), 0) << message;
            std::set<std::string> names;
            for (const Listed& entry : listed) {
                std::string name = entry.name;
                while (!name.empty() && name.back() == '/')
                    name.pop_back();
                names.insert(name);
                ASSERT_TRUE(unpacked.contains(name)) << entry.name;
                if (entry.isFolder) {
                    EXPECT_EQ(unpacked.at(name), "<dir>") << entry.name;
                } else {
                    EXPECT_EQ(unpacked.at(name).size(), entry.size) << entry.name;
                }
            }
            for (const auto& [name, content] : unpacked) {
                if (content != "<dir>") {
                    EXPECT_TRUE(names.contains(name)) << name << " was written but not listed";
                }
            }
            for (const std::string& name : item.mustList)
                EXPECT_TRUE(names.contains(name)) << name;
        }
    }

    // Unpacks each archive into box/out and expects it refused with nothing
    // written outside out and no file inside it: the archive is checked
    // whole before anything is written.
    void runRefused(const std::vector<Refused>& table) {
        for (const Refused& item : table) {
            SCOPED_TRACE(item.what);
            const fs::path box = m_scratch.path() / "box";
            fs::remove_all(box);
            fs::create_directories(box);
            const std::string archive = m_scratch / "in.rar";
            fs::remove(archive);
            if (item.file.empty())
                makeRar(archive, item.format,
                        replaceAll(item.entries, "@OUTSIDE@", (box / "outside").string()),
                        item.dropTail);
            else
                fs::copy_file(kRarData + item.file, archive);

            std::string message;
            EXPECT_EQ(unpack(archive, (box / "out").string(), &message), item.result) << message;
            EXPECT_FALSE(message.empty());
            if (!item.reasonStart.empty()) {
                EXPECT_EQ(message.rfind(item.reasonStart, 0), 0u) << message;
            }
            for (const auto& [name, content] : digest(snapshot(box))) {
                EXPECT_TRUE(name == "out" || name.starts_with("out/"))
                    << name << " written outside";
                EXPECT_EQ(content, "<dir>") << name << " written from a refused archive";
            }
        }
    }

    ScratchDir m_scratch;
};

// A tree with folders (one only implied by a file below it), Japanese names,
// an empty file, a read-only file and times apart from the default.
const std::string kTree = R"([
    {"name": "d", "dir": true},
    {"name": "d/a.txt", "data": "hello\n"},
    {"name": "d/日本語", "dir": true, "mtime": 1300000000},
    {"name": "d/日本語/表示ソフト.txt", "data": "漢字\n", "mtime": 1000000000},
    {"name": "d/empty.dat"},
    {"name": "d/implied/deep.txt", "data": "no folder entry before me"},
    {"name": "d/readonly.txt", "data": "r", "mode": 292}
])";

}  // namespace

TEST_F(RarArchives, RealArchivesFromRarAndWinRarUnpackAsBsdtarExtractsThem) {
    runAccepted({
        {"RAR 4 from WinRAR: stored files and folders, one empty",
         "rar4_winrar_stored_folders.rar",
         5,
         "",
         {"example/foo/bar.txt", "example/empty"}},
        {"RAR 4 from WinRAR: Japanese names",
         "rar4_winrar_japanese.rar",
         5,
         "",
         {"ディレクトリ/テキストファイル.txt", "ディレクトリ"}},
        {"RAR 4 from rar on Unix: compressed, no folder entries",
         "rar4_unix_compressed.rar",
         5,
         "",
         {"testContent/pug.jpg"}},
        {"RAR 4 from Windows: compressed, an empty folder",
         "rar4_windows.rar",
         5,
         "",
         {"testdir/test.txt", "testemptydir"}},
        {"RAR 4 without an end-of-archive block", "rar4_no_end_block.rar", 5, "", {"test.txt"}},
        {"RAR 5 stored", "rar5_stored.rar", 5, "", {"helloworld.txt"}},
        {"RAR 5 from Windows: compressed, a read-only file",
         "rar5_windows.rar",
         5,
         "",
         {"testdir", "test2.bin"}},
        {"RAR 5 solid", "rar5_solid.rar", 5, "", {"test4.bin"}},
        {"RAR 5 with BLAKE2 hashes instead of CRC-32", "rar5_blake2.rar", 5, "", {"cebula.txt"}},
        {"RAR 5 hard link to an earlier file, written as a copy",
         "rar5_hardlink.rar",
         5,
         "",
         {"file.txt", "hardlink.txt"}},
    });
}

TEST_F(RarArchives, MadeStoredArchivesUnpackAsBsdtarExtractsThem) {
    runAccepted({
        {"RAR 4 tree, Unicode names in RAR's compact form",
         "",
         4,
         kTree,
         {"d/日本語/表示ソフト.txt", "d/日本語"}},
        {"RAR 5 tree", "", 5, kTree, {"d/日本語/表示ソフト.txt", "d/日本語"}},
        {"RAR 4 from Windows: '\\' between folders",
         "",
         4,
         R"([{"name": "w", "dir": true, "host": "windows"},
             {"name": "w\\sub\\表.txt", "data": "x", "host": "windows"},
             {"name": "w\\plain.txt", "data": "y", "host": "windows"}])",
         {"w/sub/表.txt", "w/plain.txt"}},
        {"RAR 4 names flagged Unicode and stored as UTF-8",
         "",
         4,
         R"([{"name": "日本/テスト.txt", "data": "x", "names": "utf8"}])",
         {"日本/テスト.txt"}},
        {"RAR 4 names as Shift-JIS bytes only",
         "",
         4,
         R"([{"name": "日本/テスト.txt", "data": "x", "names": "cp932"}])",
         {"日本/テスト.txt"},
         {"--options", "hdrcharset=CP932"}},
        {"RAR 5 from Windows",
         "",
         5,
         R"([{"name": "w", "dir": true, "host": "windows"},
             {"name": "w/表.txt", "data": "x", "host": "windows"}])",
         {"w/表.txt"}},
        {"RAR 5 hard link to an earlier file",
         "",
         5,
         R"([{"name": "f.txt", "data": "abc"}, {"name": "h.txt", "hardlink": "f.txt"}])",
         {"f.txt", "h.txt"}},
    });
}

// libarchive 3.6.2 turns every 0x5C byte of a RAR 4 name stored as bytes into
// '/' before the name is decoded, the second byte of a Shift-JIS character
// included; a real backslash from Windows must still separate folders.
TEST_F(RarArchives, ShiftJisNamesWithABackslashTrailByteKeepTheirCharacters) {
    const std::string archive = m_scratch / "in.rar";
    const std::string out = m_scratch / "out";
    makeRar(archive, 4,
            R"([{"name": "日本/ソフト.txt", "data": "x", "names": "cp932"},
                {"name": "表\\能.txt", "data": "y", "names": "cp932", "host": "windows"}])");
    std::string message;
    EXPECT_EQ(unpack(archive, out, &message), 0) << message;
    EXPECT_EQ(
        digest(snapshot(out)),
        digest({{"日本", "<dir>"}, {"日本/ソフト.txt", "x"}, {"表", "<dir>"}, {"表/能.txt", "y"}}));
    std::vector<Listed> listed;
    ASSERT_EQ(listArchive(archive, listed, message), 0) << message;
    std::set<std::string> names;
    for (const Listed& entry : listed)
        names.insert(entry.name);
    EXPECT_EQ(names, (std::set<std::string>{"日本/ソフト.txt", "表/能.txt"}));
}

TEST_F(RarArchives, HostileArchivesAreRefusedWithNothingWrittenOutside) {
    std::vector<Refused> table = {
        {"RAR 4 from rar: a symbolic link among Japanese names", "rar4_unicode_symlink.rar", 4, "",
         3},
        {"RAR 5 from rar: symbolic links to a file and a folder", "rar5_symlink.rar", 5, "", 3},
        {"RAR 4 from Windows: a name climbing out with '\\'", "", 4,
         R"([{"name": "..\\evil.txt", "data": "x", "host": "windows"}])", 3},
        {"RAR 5: a hard link to no earlier entry", "", 5,
         R"([{"name": "h.txt", "hardlink": "later.txt"}, {"name": "later.txt", "data": "x"}])", 3},
    };
    for (int format : {4, 5}) {
        const std::string rar = "RAR " + std::to_string(format) + ": ";
        const std::vector<Refused> both = {
            {rar + "a name climbing out", "", format,
             R"([{"name": "ok.txt", "data": "ok"}, {"name": "../evil.txt", "data": "x"}])", 3},
            {rar + "a name climbing out from a folder", "", format,
             R"([{"name": "a/../../evil.txt", "data": "x"}])", 3},
            {rar + "an absolute name", "", format,
             R"([{"name": "ok.txt", "data": "ok"}, {"name": "@OUTSIDE@/evil.txt", "data": "x"}])",
             3},
            {rar + "a symbolic link out, then a file through it", "", format,
             R"([{"name": "link", "symlink": "../outside"},
                 {"name": "link/evil.txt", "data": "x"}])",
             3},
            {rar + "a symbolic link to an absolute path", "", format,
             R"([{"name": "ok.txt", "data": "ok"}, {"name": "link", "symlink": "@OUTSIDE@"}])", 3},
        };
        table.insert(table.end(), both.begin(), both.end());
    }
    runRefused(table);
}

const std::string kPlainThenSecret = R"([{"name": "ok.txt", "data": "ok"},
    {"name": "secret.txt", "data": "0123456789abcdef", "encrypted": true}])";

TEST_F(RarArchives, EncryptedEntriesAndHeadersAreRefusedAsEncryption) {
    runRefused({
        {"RAR 4 from rar: encrypted data", "rar4_encrypted_data.rar", 4, "", 3,
         "encryption not supported: "},
        {"RAR 4 from rar: one entry of two encrypted", "rar4_encrypted_partially.rar", 4, "", 3,
         "encryption not supported: "},
        {"RAR 4 from rar: encrypted headers", "rar4_encrypted_headers.rar", 4, "", 3,
         "encryption not supported"},
        {"RAR 4 from WinRAR: encrypted headers", "rar4_winrar_encrypted_headers.rar", 4, "", 3,
         "encryption not supported"},
        {"RAR 4: an encrypted entry after a plain one", "", 4, kPlainThenSecret, 3,
         "encryption not supported: secret.txt"},
    });
}

// libarchive 3.6.2 passes over RAR 5's encryption record and would write the
// entry's data as if it were plain.
TEST_F(RarArchives, Rar5EncryptedEntriesAreRefusedAsEncryption) {
    runRefused({
        {"RAR 5: an encrypted entry after a plain one", "", 5, kPlainThenSecret, 3,
         "encryption not supported: secret.txt"},
    });
}

TEST_F(RarArchives, DamagedArchivesLeaveNothingUnderAFinalName) {
    // A second file big enough that the cut falls inside its data.
    const std::string two = R"([{"name": "first.txt", "data": "first"},
        {"name": "second.txt", "data": ")" +
                            std::string(3000, 'b') + R"("}])";
    const std::string damagedHeader = R"([{"name": "first.txt", "data": "first"},
        {"name": "second.txt", "data": "second", "bad_header_crc": true}])";
    std::vector<Refused> table = {
        {"RAR 4 from rar: the first volume of a set, alone", "rar4_first_volume_alone.rar", 4, "",
         5},
    };
    for (int format : {4, 5}) {
        const std::string rar = "RAR " + std::to_string(format) + ": ";
        table.push_back({rar + "a header CRC that does not match", "", format, damagedHeader, 2});
        table.push_back({rar + "cut inside the second file's data", "", format, two, 5, "", 1000});
    }
    runRefused(table);
}

// libarchive 3.6.2 checks no stored RAR 5 data, and stored RAR 4 data only
// when read past its end.
TEST_F(RarArchives, StoredDataWithAWrongCrcIsNotWritten) {
    const std::string damagedData = R"([{"name": "first.txt", "data": "first"},
        {"name": "second.txt", "data": "second", "bad_crc": true}])";
    runRefused({
        {"RAR 4: a data CRC that does not match", "", 4, damagedData, 5},
        {"RAR 5: a data CRC that does not match", "", 5, damagedData, 5},
    });
}
