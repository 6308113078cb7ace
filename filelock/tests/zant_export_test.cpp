/*
 * Tests the library's exported lock entry point: the result code of each argument check and their
 * order, the edge inputs it accepts, the byte layout and mode of a locked file, that an existing
 * output is left alone, and that a too-large source is refused. Each test gets a fresh temporary
 * folder holding a 3000-byte X.TXT, an empty file, an empty folder and a Code folder that receives
 * the outputs.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zanttest;
namespace fs = std::filesystem;

namespace {

class ZantExport : public testing::Test {
protected:
    void SetUp() override {
        m_zant = loadZant();
        ASSERT_NE(m_zant, nullptr) << "libZant.so not loadable from " << ZANT_LOWCOST_DIR;
        fs::create_directories(m_dir / "Code");
        // The 3000 bytes are checked again as the payload length of the locked file.
        writeFile(m_dir / "X.TXT", randomBytes(3000, 1));
        writeFile(m_dir / "empty.txt", {});
        fs::create_directories(m_dir / "folder");
    }

    std::string at(const std::string& name) const { return (m_dir / name).string(); }

    ZantFn m_zant = nullptr;
    TempDir m_dir{"export"};
};

}  // namespace

TEST_F(ZantExport, ArgumentChecksInOrder) {
    const std::string src = at("X.TXT"), out = at("Code/X.exe"), missing = at("missing.txt");
    const std::string viaOtherPath = at("folder/../X.TXT"), noFolder = at("nowhere/name.exe");
    const std::string empty = at("empty.txt"), emptyOut = at("Code/empty.exe");
    const std::string folder = at("folder"), folderOut = at("Code/folder.exe");
    // One byte over the 100-byte limit, so it must give 7 while a 100-byte password is accepted.
    const std::string pw101(101, 'p');
    struct Case {
        const char* what;
        const char* source;
        const char* output;
        const char* password;
        int expected;
    } cases[] = {
        {"null source and output", nullptr, nullptr, "pass", 4},
        {"empty source, null output", "", nullptr, "pass", 5},
        {"null password", src.c_str(), out.c_str(), nullptr, 6},
        {"empty source", "", out.c_str(), "pass", 4},
        {"empty output", src.c_str(), "", "pass", 5},
        {"empty password", src.c_str(), out.c_str(), "", 6},
        {"101-byte password", src.c_str(), out.c_str(), pw101.c_str(), 7},
        {"length is checked before the source", missing.c_str(), out.c_str(), pw101.c_str(), 7},
        {"missing source", missing.c_str(), out.c_str(), "pass", 13},
        {"same path", src.c_str(), src.c_str(), "pass", 14},
        {"same file by another path", src.c_str(), viaOtherPath.c_str(), "pass", 14},
        {"no folder in output", src.c_str(), "name.exe", "pass", 1},
        {"output with an empty folder", src.c_str(), "/name.exe", "pass", 2},
        {"output folder missing", src.c_str(), noFolder.c_str(), "pass", 2},
        {"empty source file", empty.c_str(), emptyOut.c_str(), "pass", 11},
        {"folder as source", folder.c_str(), folderOut.c_str(), "pass", 11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_zant(nullptr, c.source, c.output, c.password), c.expected) << c.what;
    // No failing case may leave an output or a temporary file in Code.
    EXPECT_EQ(listFolder(m_dir / "Code"), std::vector<std::string>{})
        << "nothing may be left behind";
}

TEST_F(ZantExport, HundredBytePasswordAndCaseDifferentNamesAreAccepted) {
    // X.TXT and x.txt are two files here, not the same one.
    EXPECT_EQ(
        m_zant(nullptr, at("X.TXT").c_str(), at("x.txt").c_str(), std::string(100, 'p').c_str()),
        0);
    // Letter case matters here, so the output is a separate new file rather than the source
    // itself.
    EXPECT_TRUE(fs::exists(m_dir / "x.txt"));
}

TEST_F(ZantExport, LockedFileIsStubThenHeaderThenPayloadAndExecutable) {
    const Bytes stub = readFile(fs::path(ZANT_LOWCOST_DIR) / "sfxstub");
    ASSERT_FALSE(stub.empty());
    // umask can only be read by setting it, so the old mask is put straight back; with mask 022
    // the expected mode is 0755.
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(m_zant(nullptr, at("X.TXT").c_str(), at("Code/X.exe").c_str(), "pass"), 0);
    const Bytes locked = readFile(m_dir / "Code/X.exe");
    // The stub, then a 512-byte header, then a payload exactly as long as the 3000-byte source.
    ASSERT_EQ(locked.size(), stub.size() + 512 + 3000);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), locked.begin()));
    EXPECT_EQ(fs::status(m_dir / "Code/X.exe").permissions(), static_cast<fs::perms>(0755 & ~mask));
    // Only the finished output is present, with nothing temporary beside it.
    EXPECT_EQ(listFolder(m_dir / "Code"), std::vector<std::string>{"X.exe"});
}

TEST_F(ZantExport, WithoutWindowsAnExistingOutputIsNeverReplaced) {
    const Bytes earlier = {'o', 'l', 'd'};
    writeFile(m_dir / "Code/out.exe", earlier);
    // With no UI handle the overwrite is refused with 3, and the old bytes and the folder listing
    // stay unchanged.
    EXPECT_EQ(m_zant(nullptr, at("X.TXT").c_str(), at("Code/out.exe").c_str(), "pass"), 3);
    EXPECT_EQ(readFile(m_dir / "Code/out.exe"), earlier);
    EXPECT_EQ(listFolder(m_dir / "Code"), std::vector<std::string>{"out.exe"});
}

TEST_F(ZantExport, SourceOfFourGibibytesIsRefusedUpFront) {
    const std::string big = at("big.bin");
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 4 GiB is 2^32 bytes, one more than the largest 32-bit length, so the call must give 15 and
    // write nothing.
    ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0);  // sparse: costs no disk
    ::close(fd);
    EXPECT_EQ(m_zant(nullptr, big.c_str(), at("Code/big.exe").c_str(), "pass"), 15);
    EXPECT_EQ(listFolder(m_dir / "Code"), std::vector<std::string>{});
}
