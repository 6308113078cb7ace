// Zip and UnZip together, and Zip's archives checked by Info-ZIP's unzip.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <climits>
#include <functional>

#include "archive_writer.h"
#include "test_support.h"
#include "zip32j.h"

using namespace zip32::test;

namespace {

std::string textBytes(size_t count) {
    std::string data;
    for (int line = 0; data.size() < count; ++line)
        data += "行 " + std::to_string(line) + ": the quick brown fox ソース\n";
    data.resize(count);
    return data;
}

class ZipRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_src / "写真/空のフォルダ");
        fs::create_directories(m_src / "sub dir/deeper");
        writeFile(m_src / "日本語.txt", "こんにちは");
        writeFile(m_src / "empty.dat", "");
        writeFile(m_src / "with space.txt", "spaced");
        writeFile(m_src / "写真/ソ.bin", randomBytes(100000, 1));
        // Several deflate chunks, compressible and not, to test their joins.
        writeFile(m_src / "sub dir/large.txt", textBytes(1700000));
        writeFile(m_src / "sub dir/deeper/noise.bin", randomBytes(1300000, 2));
        writeFile(m_src / "sub dir/deeper/zero.txt", "");
    }

    std::string zipLine(const std::string& archive, const std::vector<std::string>& names,
                        const char* options = "-r  -9 ") {
        std::string list;
        for (const std::string& name : names)
            list += name + "\r\n";
        writeFile(m_list, list);
        return std::string(options) + "\"" + archive + "\" \"" + m_src.string() + "/\" @" + m_list;
    }

    ScratchDir m_scratch;
    fs::path m_src = m_scratch.path() / "ソース フォルダ";
    std::string m_list = m_scratch / "Com list.lst";
    std::string m_archive = m_scratch / "出力 a.zip";
    std::string m_dest = m_scratch / "展開/先";
    const std::vector<std::string> m_allNames = {"日本語.txt", "empty.dat", "with space.txt",
                                                 "写真", "sub dir"};
};

}  // namespace

TEST_F(ZipRoundTrip, TreeUnpacksIdentically) {
    std::string message;
    ASSERT_EQ(callZip(zipLine(m_archive, m_allNames), &message), 0) << message;
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(runProgram({"unzip", "-t", "-q", m_archive}), 0);
    ASSERT_EQ(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*", &message), 0)
        << message;
    EXPECT_EQ(snapshot(m_dest), snapshot(m_src));

    // Modification times survive, to the two seconds that ZIP keeps.
    for (const char* name : {"日本語.txt", "sub dir/large.txt", "写真/空のフォルダ"}) {
        struct stat original, unpacked;
        ASSERT_EQ(stat((m_src / name).c_str(), &original), 0);
        ASSERT_EQ(stat((m_dest + "/" + name).c_str(), &unpacked), 0);
        EXPECT_LE(std::abs(original.st_mtime - unpacked.st_mtime), 2) << name;
    }
}

TEST_F(ZipRoundTrip, InfoZipReadsNamesAsUtf8) {
    ASSERT_EQ(callZip(zipLine(m_archive, {"日本語.txt", "写真"})), 0);
    const std::string infoZipDest = m_scratch / "infozip";
    EXPECT_EQ(runProgram({"unzip", "-q", m_archive, "-d", infoZipDest}), 0);
    EXPECT_EQ(readFile(infoZipDest + "/日本語.txt"), "こんにちは");
    EXPECT_TRUE(fs::is_directory(infoZipDest + "/写真/空のフォルダ"));
}

TEST_F(ZipRoundTrip, ExistingArchiveIsReplaced) {
    writeFile(m_archive, "an old archive");
    ASSERT_EQ(callZip(zipLine(m_archive, {"日本語.txt"})), 0);
    ASSERT_EQ(callZip(zipLine(m_archive, {"with space.txt"})), 0);
    ASSERT_EQ(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*"), 0);
    EXPECT_EQ(snapshot(m_dest), (std::map<std::string, std::string>{{"with space.txt", "spaced"}}));
}

TEST_F(ZipRoundTrip, FailuresLeaveNoArchive) {
    const std::string unreadable = (m_src / "locked.txt").string();
    writeFile(unreadable, "x");
    chmod(unreadable.c_str(), 0);
    const bool canReadAnyway = access(unreadable.c_str(), R_OK) == 0;  // running as root
    // Opened for reading, a FIFO would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((m_src / "pipe.txt").c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::vector<std::string> names;
        int code;
    };
    std::vector<Case> cases = {
        {"missing file", {"日本語.txt", "missing.txt"}, 4},
        {"escaping name", {"../outside.txt"}, 3},
        {"absolute name", {"/etc/hostname"}, 3},
        {"empty list", {}, 2},
        {"FIFO", {"日本語.txt", "pipe.txt"}, 4},
    };
    if (!canReadAnyway)
        cases.push_back({"unreadable file", {"locked.txt"}, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        EXPECT_EQ(callZip(zipLine(m_archive, c.names), &message), c.code);
        EXPECT_FALSE(message.empty());
        EXPECT_FALSE(fs::exists(m_archive));
    }
    // A failure keeps an earlier archive as it was.
    writeFile(m_archive, "earlier");
    EXPECT_NE(callZip(zipLine(m_archive, {"missing.txt"})), 0);
    EXPECT_EQ(readFile(m_archive), "earlier");
    EXPECT_NE(
        callZip("-r -9 \"" + m_archive + "\" \"" + m_src.string() + "/\" @" + m_scratch / "no.lst"),
        0);
    std::string message;
    EXPECT_EQ(callZip("-r -9 \"" + m_archive + "\" \"" + m_src.string() + "/\" @" +
                          (m_src / "pipe.txt").string(),
                      &message),
              2);
    EXPECT_EQ(message, "list file is not a regular file: " + (m_src / "pipe.txt").string());
    fs::remove(m_src / "pipe.txt");  // snapshot() would wait on it
    EXPECT_EQ(snapshot(m_scratch.path()).count("出力 a.zip"), 1u);
}

TEST_F(ZipRoundTrip, FolderWithoutRecursionIsJustAFolder) {
    ASSERT_EQ(callZip(zipLine(m_archive, {"写真", "日本語.txt"}, "-9 ")), 0);
    ASSERT_EQ(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*"), 0);
    EXPECT_EQ(snapshot(m_dest), (std::map<std::string, std::string>{{"写真", "<dir>"},
                                                                    {"日本語.txt", "こんにちは"}}));
}

TEST_F(ZipRoundTrip, ProgressReachesTheEnd) {
    std::vector<uint32_t> reports;
    ZipSetProgressCallback(
        [](void* userData, uint32_t permille) {
            static_cast<std::vector<uint32_t>*>(userData)->push_back(permille);
        },
        &reports);
    const int result = callZip(zipLine(m_archive, m_allNames));
    ZipSetProgressCallback(nullptr, nullptr);
    ASSERT_EQ(result, 0);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0u);
    EXPECT_EQ(reports.back(), 1000u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

// A stop asked before the archive begins, or between the pieces libzip
// copies (the progress says how far it got), ends the call with 6: no archive,
// an earlier one untouched, no temporary left in the folder.
// What lies in the folder but the list file the call writes.
std::vector<std::string> names(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> result;
    for (const auto& [name, content] : tree)
        if (name != "Com list.lst")
            result.push_back(name);
    return result;
}

TEST_F(ZipRoundTrip, StopEndsTheCallWithoutAnArchive) {
    struct Stop {
        uint32_t afterPermille;
        uint32_t seen = 0;
    };
    for (uint32_t afterPermille : {0u, 1u, 300u}) {
        writeFile(m_archive, "earlier");
        const auto before = names(snapshot(m_scratch.path()));
        Stop stop{afterPermille};
        ZipSetProgressCallback(
            [](void* userData, uint32_t permille) {
                static_cast<Stop*>(userData)->seen = permille;
            },
            &stop);
        ZipSetStopCallback(
            [](void* userData) {
                const auto* s = static_cast<Stop*>(userData);
                return s->seen >= s->afterPermille ? 1 : 0;
            },
            &stop);
        std::string message;
        const int result = callZip(zipLine(m_archive, m_allNames), &message);
        ZipSetStopCallback(nullptr, nullptr);
        ZipSetProgressCallback(nullptr, nullptr);
        EXPECT_EQ(result, 6) << afterPermille;
        EXPECT_EQ(message, "stopped; no archive was written") << afterPermille;
        EXPECT_EQ(readFile(m_archive), "earlier") << afterPermille;
        EXPECT_EQ(names(snapshot(m_scratch.path())), before) << afterPermille;
    }
}

// A file that disappears after it was listed fails the archive half-way
// through writing: nothing of the new archive may stay beside the earlier one.
TEST_F(ZipRoundTrip, FileVanishingWhileWritingLeavesNoArchive) {
    writeFile(m_archive, "earlier");
    std::vector<zip32::ArchiveEntry> entries(2);
    struct stat st;
    ASSERT_EQ(::stat((m_src / "sub dir/large.txt").c_str(), &st), 0);
    entries[0] = {(m_src / "sub dir/large.txt").string(),
                  "large.txt",
                  false,
                  1700000,
                  0,
                  0644,
                  true,
                  st.st_dev,
                  st.st_ino};
    entries[1] = {m_scratch / "vanished.txt", "vanished.txt", false, 100000, 0, 0644};
    const auto outcome = zip32::writeArchive(m_archive, entries, 9, {});
    EXPECT_EQ(outcome.code, 5);
    EXPECT_NE(outcome.message.find("vanished.txt"), std::string::npos) << outcome.message;
    EXPECT_EQ(readFile(m_archive), "earlier");
    EXPECT_EQ(snapshot(m_scratch.path()).count("出力 a.zip"), 1u);
    for (const auto& item : fs::directory_iterator(m_scratch.path()))
        EXPECT_EQ(item.path().filename().string().find("出力 a.zip."), std::string::npos)
            << item.path();
}

// Links met while recursing never bring in anything from outside the listed
// folders: links to a secret file and to a folder outside, a dangling link
// and a loop are all left out and named in the note; a listed link is the
// caller's choice and is followed.
TEST_F(ZipRoundTrip, LinksMetWhileRecursingAreLeftOut) {
    fs::create_directories(m_scratch.path() / "private");
    writeFile(m_scratch.path() / "private/id_rsa", "secret key");
    const fs::path linked = m_src / "links";
    fs::create_directories(linked / "inner");
    writeFile(linked / "inner/kept.txt", "kept");
    fs::create_symlink(m_scratch.path() / "private/id_rsa", linked / "id_rsa");
    fs::create_directory_symlink(m_scratch.path() / "private", linked / "private");
    fs::create_symlink(m_scratch.path() / "gone", linked / "dangling");
    fs::create_directory_symlink("..", linked / "inner/loop");
    fs::create_symlink("inner/kept.txt", linked / "inside");
    fs::create_symlink(m_scratch.path() / "private/id_rsa", m_src / "chosen");

    std::string message;
    ASSERT_EQ(callZip(zipLine(m_archive, {"links", "chosen"}), &message), 0) << message;
    EXPECT_EQ(message,
              "symbolic links left out (not followed): 5 (links/dangling, links/id_rsa, "
              "links/inner/loop, links/inside, links/private)");
    ASSERT_EQ(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*", &message), 0)
        << message;
    EXPECT_EQ(snapshot(m_dest),
              (std::map<std::string, std::string>{{"chosen", "secret key"},
                                                  {"links", "<dir>"},
                                                  {"links/inner", "<dir>"},
                                                  {"links/inner/kept.txt", "kept"}}));
}

// A file swapped for a link after it was collected is not read through it.
TEST_F(ZipRoundTrip, FileSwappedForALinkIsNotFollowed) {
    writeFile(m_scratch.path() / "secret", "secret");
    const std::string path = (m_src / "swapped.txt").string();
    writeFile(path, "harmless");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    fs::remove(path);
    fs::create_symlink(m_scratch.path() / "secret", path);
    for (const bool level0 : {false, true}) {
        SCOPED_TRACE(level0 ? "stored" : "deflated");
        std::vector<zip32::ArchiveEntry> entries(1);
        entries[0] = {path, "swapped.txt", false, 8, 0, 0644, false, st.st_dev, st.st_ino};
        const auto outcome = zip32::writeArchive(m_archive, entries, level0 ? 0 : 9, {});
        EXPECT_EQ(outcome.code, 5) << outcome.message;
        EXPECT_FALSE(fs::exists(m_archive));
    }
}

// A Linux name may hold a backslash: it comes back as the same file, not as
// a folder.
TEST_F(ZipRoundTrip, BackslashInANameSurvives) {
    writeFile(m_src / "back\\slash.txt", "one file");
    std::string message;
    ASSERT_EQ(callZip(zipLine(m_archive, {"back\\slash.txt"}), &message), 0) << message;
    ASSERT_EQ(callUnZip("-x -o -q \"" + m_archive + "\" \"" + m_dest + "/\" *.*", &message), 0)
        << message;
    EXPECT_EQ(snapshot(m_dest),
              (std::map<std::string, std::string>{{"back\\slash.txt", "one file"}}));
}

// snapshot() for trees thousands of folders deep: names by cutting the root
// off, as fs::relative resolves every step of every path.
std::map<std::string, std::string> deepSnapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    const size_t cut = root.string().size() + 1;
    for (const auto& item : fs::recursive_directory_iterator(root))
        tree[item.path().string().substr(cut)] =
            item.is_directory() ? "<dir>" : readFile(item.path());
    return tree;
}

// Zip reads a tree as deep as PATH_MAX lets it name the files, and UnZip
// takes all of it back: from our Zip and from Info-ZIP's.
TEST_F(ZipRoundTrip, DeepestTreeComesBack) {
    const fs::path source = m_scratch.path() / "s";
    const std::string dest = m_scratch / "u";  // no longer than the source's path
    // The deepest "d/d/.../f" whose whole path still fits PATH_MAX.
    const size_t depth = (PATH_MAX - 3 - source.string().size()) / 2;
    std::string deep;
    fs::create_directories(source);
    for (size_t i = 0; i < depth; ++i) {
        deep += "d/";
        fs::create_directory(source / deep);  // create_directories stops at 1000 levels
    }
    writeFile(source / "d/d/near.txt", "near the top");
    ASSERT_GT(depth, 1000u) << "far deeper than the 64 folders UnZip once allowed";
    const std::string list = m_scratch / "deep.lst";
    writeFile(list, "d\r\n");

    struct Writer {
        const char* what;
        std::function<bool(const std::string& archive, std::string& message)> write;
    };
    const Writer writers[] = {
        {"our Zip",
         [&](const std::string& archive, std::string& message) {
             return callZip("-r  -9 \"" + archive + "\" \"" + source.string() + "/\" @" + list,
                            &message) == 0;
         }},
        {"Info-ZIP zip -r",
         [&](const std::string& archive, std::string&) {
             return runProgram({"zip", "-qr", archive, "d"}, source.string()) == 0;
         }},
    };
    // Each writer's archive unpacks over the last one's tree (removing a tree
    // this deep takes seconds); the deepest file says which one it came from.
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.what);
        writeFile(source / (deep + "f"), writer.what);
        ASSERT_EQ(readFile(source / (deep + "f")), writer.what);
        const std::string archive = m_scratch / "deep.zip";
        fs::remove(archive);
        std::string message;
        ASSERT_TRUE(writer.write(archive, message)) << message;
        ASSERT_EQ(callUnZip("-x -o -q \"" + archive + "\" \"" + dest + "/\" *.*", &message), 0)
            << message;
        EXPECT_EQ(deepSnapshot(dest), deepSnapshot(source));
    }
}
