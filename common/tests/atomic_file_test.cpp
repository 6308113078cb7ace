#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using common::AtomicFile;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "atomic_file_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void put(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    // Every name in the folder, so a temporary left behind shows.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_dir))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    static bool writeText(AtomicFile& file, const std::string& text) {
        return file.write(text.data(), text.size());
    }

    fs::path m_dir;
};

TEST_F(AtomicFileTest, ReplacesTheTargetOnlyOnCommit) {
    put(path("out.bin"), "old");
    AtomicFile file(path("out.bin"));
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(writeText(file, "new contents"));
    EXPECT_EQ(contents(path("out.bin")), "old");
    EXPECT_EQ(names().size(), 2u);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(path("out.bin")), "new contents");
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_F(AtomicFileTest, AnUncommittedFileLeavesNothingAndKeepsTheTarget) {
    put(path("out.bin"), "old");
    {
        AtomicFile file(path("out.bin"));
        ASSERT_TRUE(file.open());
        writeText(file, "half");
    }
    EXPECT_EQ(contents(path("out.bin")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_F(AtomicFileTest, KeepingAnExistingFileFailsWithoutTouchingIt) {
    put(path("taken"), "first");
    AtomicFile file(path("taken"));
    ASSERT_TRUE(file.open());
    writeText(file, "second");
    EXPECT_FALSE(file.commit(AtomicFile::Existing::Keep));
    EXPECT_EQ(file.failedStep(), AtomicFile::Step::Rename);
    EXPECT_EQ(file.error(), EEXIST);
    EXPECT_EQ(file.failureText("taken"), "cannot put in place taken: File exists");
    EXPECT_EQ(contents(path("taken")), "first");
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});

    AtomicFile fresh(path("free"));
    ASSERT_TRUE(fresh.open());
    writeText(fresh, "made");
    ASSERT_TRUE(fresh.commit(AtomicFile::Existing::Keep));
    EXPECT_EQ(contents(path("free")), "made");
}

TEST_F(AtomicFileTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    put(path("elsewhere"), "keep me");
    fs::create_symlink(path("elsewhere"), path("out"));
    AtomicFile file(path("out"));
    ASSERT_TRUE(file.open());
    writeText(file, "written");
    ASSERT_TRUE(file.commit());
    EXPECT_FALSE(fs::is_symlink(path("out")));
    EXPECT_EQ(contents(path("out")), "written");
    EXPECT_EQ(contents(path("elsewhere")), "keep me");
}

TEST_F(AtomicFileTest, ModesOfCreationAndInPlace) {
    const mode_t mask = ::umask(022);
    AtomicFile created(path("created"));
    ASSERT_TRUE(created.open(0666));
    ASSERT_TRUE(created.commit());
    AtomicFile set(path("set"));
    ASSERT_TRUE(set.open());
    set.setFinalMode(0664);
    ASSERT_TRUE(set.commit());
    ::umask(mask);
    EXPECT_EQ(fs::status(path("created")).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(path("set")).permissions(), fs::perms(0664));
}

TEST_F(AtomicFileTest, AFailedWriteRemovesTheTemporary) {
    put(path("out"), "old");
    // A file size limit makes write() fail with EFBIG instead of a signal.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit small{8, limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    AtomicFile file(path("out"));
    const bool opened = file.open();
    const bool wrote = writeText(file, std::string(100, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.failedStep(), AtomicFile::Step::Write);
    EXPECT_EQ(file.error(), EFBIG);
    EXPECT_EQ(contents(path("out")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out"});
}

// Writers such as libzip open the file by name and put a file of their own
// under it; what holds the name at commit is what gets synced and placed.
TEST_F(AtomicFileTest, AHandedOverNameIsCommittedWhateverFileHoldsIt) {
    AtomicFile file(path("archive.zip"));
    ASSERT_TRUE(file.open(0666));
    const std::string temporary = file.handOver();
    ASSERT_EQ(fs::path(temporary).parent_path(), m_dir);
    put(temporary + ".other", "by name");
    fs::rename(temporary + ".other", temporary);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(path("archive.zip")), "by name");
    EXPECT_EQ(names(), std::vector<std::string>{"archive.zip"});

    AtomicFile lost(path("lost"));
    ASSERT_TRUE(lost.open());
    fs::remove(lost.handOver());
    EXPECT_FALSE(lost.commit());
    EXPECT_EQ(lost.failedStep(), AtomicFile::Step::Sync);
    EXPECT_FALSE(fs::exists(path("lost")));
}

TEST_F(AtomicFileTest, InsideAFolderDescriptorAndWithLongNames) {
    const int dirFd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const std::string longName(255, 'n');
    {
        AtomicFile file(dirFd, longName);
        ASSERT_TRUE(file.open());
        writeText(file, "long");
        EXPECT_TRUE(file.commit());
    }
    ::close(dirFd);
    EXPECT_EQ(contents(path(longName)), "long");
    EXPECT_EQ(names(), std::vector<std::string>{longName});
}

TEST_F(AtomicFileTest, FailsCleanlyWhereNoFileCanBeMade) {
    for (const std::string& target : {path("missing/out"), path(""), path("..")}) {
        SCOPED_TRACE(target);
        AtomicFile file(target);
        EXPECT_FALSE(file.open());
        EXPECT_EQ(file.failedStep(), AtomicFile::Step::Create);
        EXPECT_FALSE(file.commit());
    }
    EXPECT_TRUE(names().empty());
}

}  // namespace
