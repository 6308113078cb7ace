// The lock request's progress window moves while the file is written: each
// of the ten steps arrives with its share of the output on disk.
#include "lock_request.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zanttest;
namespace fs = std::filesystem;

namespace {

// Records each progress value with the bytes the output holds on disk at
// that moment. The output has no name until it is complete: it is the file
// this process holds open in the folder ("<folder>/#<inode> (deleted)").
struct RecordingUi : zant::WriterUi {
    fs::path folder;
    std::vector<std::pair<int, std::uint64_t>> seen;

    bool askOverwrite(const std::string&) override { return true; }
    void progressStarted() override {}
    void progressAdvanced(int value) override {
        for (const auto& entry : fs::directory_iterator(folder))  // an earlier run's output only
            EXPECT_EQ(entry.path().filename(), "big.exe") << value;
        const std::string prefix = folder.string() + "/";
        std::uint64_t stored = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = fs::read_symlink(fd.path(), error).string();
            struct stat st;
            if (!error && target.rfind(prefix, 0) == 0 && ::stat(fd.path().c_str(), &st) == 0)
                stored +=
                    std::uint64_t(st.st_blocks) * 512;  // the payload may be written from its end
        }
        seen.emplace_back(value, stored);
    }
    void progressFinished() override {}
};

}  // namespace

TEST(LockRequestProgress, StepsArriveAsTheOutputIsWritten) {
    TempDir dir{"progress"};
    fs::create_directories(dir / "Code");
    const Bytes stub = readFile("/proc/self/exe");
    // Both transform directions: the payload is written from the end when
    // the transform reverses (odd lengths).
    for (std::size_t size : {std::size_t(6u << 20), std::size_t((6u << 20) + 1)}) {
        SCOPED_TRACE(size);
        writeFile(dir / "big.bin", randomBytes(size, 3));
        RecordingUi ui;
        ui.folder = dir / "Code";
        ASSERT_EQ(zant::lockFile(ui, (dir / "big.bin").c_str(), (dir / "Code/big.exe").c_str(),
                                 "pass", stub),
                  zant::kLockOk);
        std::vector<int> values;
        for (const auto& [value, stored] : ui.seen) {
            values.push_back(value);
            EXPECT_GE(stored + stub.size() + (1u << 20), stub.size() + size * value / 100) << value;
            if (value <= 50) {
                EXPECT_LT(stored, stub.size() + size) << value;
            }
        }
        EXPECT_EQ(values, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    }
}
