// Stopping UnZip through its stop callback, and its progress reports, on
// archives written by our Zip, Info-ZIP's zip and bsdtar, and on a tar.gz, a
// 7z and an LZH archive: the files finished
// before the stop stay, the one in progress leaves nothing (no partial file
// under its name, no temporary), the rest are not written, and the call says
// how many files it unpacked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "test_support.h"
#include "unzip32.h"

using namespace zip32::test;

namespace {

using Tree = std::map<std::string, std::string>;

struct Hooks {
    std::function<bool()> stop;
    std::vector<uint32_t> progress;
};

int32_t askStop(void* userData) {
    auto* hooks = static_cast<Hooks*>(userData);
    return hooks->stop && hooks->stop() ? 1 : 0;
}

void noteProgress(void* userData, uint32_t permille) {
    static_cast<Hooks*>(userData)->progress.push_back(permille);
}

struct Writer {
    const char* what;
    std::function<void(const std::string& archive)> write;
    // The writer's own reader, to show the fixture itself is sound.
    std::vector<std::string> check = {"unzip", "-tq"};
};

// writers() lists the ZIP writers first.
constexpr size_t kZipWriters = 3;

class UnzipStop : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_scratch.path() / "d");
        // Archive order: two small files, one of several copy chunks, one more.
        m_files = {{"d/1.txt", "first\n"},
                   {"d/2.txt", "second\n"},
                   {"d/big.bin", randomBytes(3500000, 7)},
                   {"d/4.txt", "fourth\n"}};
        for (const auto& [name, content] : m_files)
            writeFile(m_scratch.path() / name, content);
        UnZipSetProgressCallback(&noteProgress, &m_hooks);
        UnZipSetStopCallback(&askStop, &m_hooks);
    }

    void TearDown() override {
        UnZipSetProgressCallback(nullptr, nullptr);
        UnZipSetStopCallback(nullptr, nullptr);
    }

    std::vector<Writer> writers() {
        const std::string folder = m_scratch.path().string();
        std::vector<std::string> names;
        for (const auto& file : m_files)
            names.push_back(file.first);
        auto run = [folder](std::vector<std::string> argv) {
            ASSERT_EQ(runProgram(argv, folder), 0) << argv[0];
        };
        return {
            {"our Zip",
             [this, folder, names](const std::string& archive) {
                 std::string list;
                 for (const std::string& name : names)
                     list += name + "\n";
                 writeFile(m_scratch / "list.lst", list);
                 std::string message;
                 ASSERT_EQ(callZip("-9 \"" + archive + "\" \"" + folder + "/\" @" +
                                       (m_scratch / "list.lst"),
                                   &message),
                           0)
                     << message;
             }},
            {"Info-ZIP zip",
             [run, names](const std::string& archive) {
                 std::vector<std::string> argv = {"zip", "-q", "-X", archive};
                 argv.insert(argv.end(), names.begin(), names.end());
                 run(argv);
             }},
            {"bsdtar",
             [run, names](const std::string& archive) {
                 std::vector<std::string> argv = {"bsdtar", "--format", "zip", "-cf", archive};
                 argv.insert(argv.end(), names.begin(), names.end());
                 run(argv);
             }},
            // Other formats go through another reader, under the same hooks;
            // the archive's name ends in .zip all the same, as the content
            // decides how it is read.
            {"bsdtar tar.gz",
             [run, names](const std::string& archive) {
                 std::vector<std::string> argv = {"bsdtar", "-czf", archive};
                 argv.insert(argv.end(), names.begin(), names.end());
                 run(argv);
             },
             {"bsdtar", "-tf"}},
            {"7z LZMA2",
             [run, names](const std::string& archive) {
                 std::vector<std::string> argv = {"7z", "a", "-bd", "-t7z", archive};
                 argv.insert(argv.end(), names.begin(), names.end());
                 run(argv);
             },
             {"7z", "t"}},
            {"lha lh7",
             [run, names](const std::string& archive) {
                 std::vector<std::string> argv = {"lha", "aqo7", archive};
                 argv.insert(argv.end(), names.begin(), names.end());
                 run(argv);
             },
             {"lha", "tq"}},
        };
    }

    // The files of the fixture with these names, as they should be unpacked.
    Tree filesNamed(const std::vector<std::string>& names) const {
        Tree tree;
        for (const std::string& name : names) {
            tree["d"] = "<dir>";
            tree[name] = m_files.at(name);
        }
        return tree;
    }

    int unzipTo(const std::string& archive, const std::string& dest, std::string& message) {
        return callUnZip("-x -o -q \"" + archive + "\" \"" + dest + "/\" *.*", &message);
    }

    ScratchDir m_scratch;
    std::map<std::string, std::string> m_files;
    Hooks m_hooks;
};

}  // namespace

TEST_F(UnzipStop, StopsBetweenEntriesAndWithinALongOneKeepingTheFinishedFiles) {
    struct Case {
        const char* what;
        // Given the destination, makes the stop check; called once per run.
        std::function<std::function<bool()>(const fs::path& dest)> stopWhen;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"before the first entry", [](const fs::path&) { return [] { return true; }; }, {}},
        {"after two entries",
         [](const fs::path& dest) { return [dest] { return fs::exists(dest / "d/2.txt"); }; },
         {"d/1.txt", "d/2.txt"}},
        {"within the long entry",
         [](const fs::path& dest) {
             // The first check after 2.txt is before big.bin; the next ones
             // come between its chunks.
             return [dest, asked = 0]() mutable {
                 return fs::exists(dest / "d/2.txt") && ++asked == 2;
             };
         },
         {"d/1.txt", "d/2.txt"}},
    };
    // ZIP archives: each file is in place as soon as it is written.
    const std::vector<Writer> all = writers();
    for (size_t w = 0; w < kZipWriters; ++w) {
        const Writer& writer = all[w];
        SCOPED_TRACE(writer.what);
        const std::string archive = m_scratch / "x.zip";
        fs::remove(archive);
        writer.write(archive);
        std::vector<std::string> check = writer.check;
        check.push_back(archive);
        ASSERT_EQ(runProgram(check), 0) << "the fixture itself is sound";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const fs::path dest = m_scratch.path() / "out";
            fs::remove_all(dest);
            m_hooks.stop = c.stopWhen(dest);
            std::string message;
            EXPECT_EQ(unzipTo(archive, dest.string(), message), 7) << message;
            EXPECT_EQ(message,
                      "stopped: " + std::to_string(c.kept.size()) + " of 4 files unpacked");
            // Nothing else below it: no partial big.bin, no temporary.
            EXPECT_EQ(snapshot(dest), filesNamed(c.kept));
        }
        // The stop check that never stops leaves a whole unpacking.
        m_hooks.stop = [] { return false; };
        const fs::path dest = m_scratch.path() / "out";
        fs::remove_all(dest);
        std::string message;
        EXPECT_EQ(unzipTo(archive, dest.string(), message), 0) << message;
        EXPECT_EQ(snapshot(dest), filesNamed({"d/1.txt", "d/2.txt", "d/big.bin", "d/4.txt"}));
    }
}

// Other formats are read once, their files placed only when the whole
// archive has passed: a stop at any check keeps the files finished before
// it, in archive order, and nothing of the rest.
TEST_F(UnzipStop, OtherFormatsStoppedAtAnyCheckKeepTheFilesFinishedBeforeIt) {
    const std::vector<Writer> all = writers();
    for (size_t w = kZipWriters; w < all.size(); ++w) {
        SCOPED_TRACE(all[w].what);
        const std::string archive = m_scratch / "x.zip";
        fs::remove(archive);
        all[w].write(archive);
        std::vector<std::string> order;
        ASSERT_EQ(UnZipList(
                      archive.c_str(),
                      [](void* userData, const char* name, uint64_t, uint32_t, int32_t isFolder) {
                          if (!isFolder)
                              static_cast<std::vector<std::string>*>(userData)->push_back(name);
                      },
                      &order, nullptr, 0),
                  0);
        ASSERT_EQ(order.size(), 4u);
        size_t kept = 0;
        size_t stopsWithinBig = 0;
        int result = 7;
        for (int stopAt = 1; result == 7 && stopAt < 1000; ++stopAt) {
            SCOPED_TRACE("stopped at check " + std::to_string(stopAt));
            const fs::path dest = m_scratch.path() / "out";
            fs::remove_all(dest);
            m_hooks.stop = [asked = 0, stopAt]() mutable { return ++asked == stopAt; };
            std::string message;
            result = unzipTo(archive, dest.string(), message);
            if (result == 0)
                break;
            ASSERT_EQ(result, 7) << message;
            size_t n = 0;
            ASSERT_EQ(std::sscanf(message.c_str(), "stopped: %zu of 4 files unpacked", &n), 1)
                << message;
            EXPECT_GE(n, kept) << "a later stop keeps no fewer files";
            kept = n;
            const std::vector<std::string> finished(order.begin(), order.begin() + long(n));
            // The folder stays once made, as for a ZIP, even before its first file.
            Tree left = snapshot(dest);
            if (n == 0)
                left.erase("d");
            EXPECT_EQ(left, n ? filesNamed(finished) : Tree()) << message;
            if (n < 4 && order[n] == "d/big.bin")
                ++stopsWithinBig;
        }
        EXPECT_EQ(result, 0) << "a stop after the last check changes nothing";
        EXPECT_EQ(snapshot(m_scratch.path() / "out"),
                  filesNamed({"d/1.txt", "d/2.txt", "d/big.bin", "d/4.txt"}));
        EXPECT_GT(stopsWithinBig, 1u) << "stops before the long entry and between its chunks";
    }
}

TEST_F(UnzipStop, AStoppedRunCanBeRepeatedOverWhatItLeft) {
    const std::string archive = m_scratch / "x.zip";
    writers()[1].write(archive);
    const fs::path dest = m_scratch.path() / "out";
    m_hooks.stop = [dest] { return fs::exists(dest / "d/2.txt"); };
    std::string message;
    ASSERT_EQ(unzipTo(archive, dest.string(), message), 7) << message;
    m_hooks.stop = {};
    EXPECT_EQ(unzipTo(archive, dest.string(), message), 0) << message;
    EXPECT_EQ(snapshot(dest), filesNamed({"d/1.txt", "d/2.txt", "d/big.bin", "d/4.txt"}));
}

TEST_F(UnzipStop, ProgressRisesFromZeroToAThousand) {
    const std::string archive = m_scratch / "x.zip";
    writers()[2].write(archive);
    std::string message;
    ASSERT_EQ(unzipTo(archive, m_scratch / "out", message), 0) << message;
    const std::vector<uint32_t>& seen = m_hooks.progress;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](uint32_t v) { return v > 0 && v < 1000; }))
        << "reports come while the entries are written";
    EXPECT_EQ(seen.back(), 1000u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "each value once";

    // Without callbacks the call works as it always did.
    TearDown();
    m_hooks.progress.clear();
    fs::remove_all(m_scratch.path() / "out");
    ASSERT_EQ(unzipTo(archive, m_scratch / "out", message), 0) << message;
    EXPECT_TRUE(m_hooks.progress.empty());
    EXPECT_EQ(snapshot(m_scratch.path() / "out"),
              filesNamed({"d/1.txt", "d/2.txt", "d/big.bin", "d/4.txt"}));
}

TEST_F(UnzipStop, ProgressRisesFromZeroToAThousandOnOtherFormatsToo) {
    const std::vector<Writer> all = writers();
    for (size_t i = kZipWriters; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].what);
        const std::string archive = m_scratch / "x.zip";
        fs::remove(archive);
        all[i].write(archive);
        fs::remove_all(m_scratch.path() / "out");
        m_hooks.progress.clear();
        std::string message;
        ASSERT_EQ(unzipTo(archive, m_scratch / "out", message), 0) << message;
        const std::vector<uint32_t>& seen = m_hooks.progress;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 0u);
        EXPECT_TRUE(
            std::any_of(seen.begin(), seen.end(), [](uint32_t v) { return v > 0 && v < 1000; }));
        EXPECT_EQ(seen.back(), 1000u);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(snapshot(m_scratch.path() / "out"),
                  filesNamed({"d/1.txt", "d/2.txt", "d/big.bin", "d/4.txt"}));
    }
}
