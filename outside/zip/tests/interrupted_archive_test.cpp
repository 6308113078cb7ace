// An archive half written when the process ends (Ctrl+C, kill, a closed
// terminal, kill -9) leaves nothing in its folder: libzip writes into an
// unnamed file, which gets the archive's name only when complete. An earlier
// archive under the name stays as it was.
#include "archive_writer.h"
#include "file_collector.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

using namespace zip32::test;

namespace {

// Waits for the end of `pid` (killing it after a generous deadline) and
// returns its status as waitpid gives it.
int reap(pid_t pid) {
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        pollfd ended{pidFd, POLLIN, 0};
        if (::poll(&ended, 1, 60000) != 1)
            ::kill(pid, SIGKILL);
        ::close(pidFd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The size of the file below `folder` that process `pid` holds without a
// name ("<folder>/#<inode> (deleted)" in /proc), or -1 when there is none.
long long unnamedFileSize(pid_t pid, const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(prefix, 0) == 0 && target.find("(deleted)") != target.npos)
            return static_cast<long long>(fs::file_size(fd.path(), error));
    }
    return -1;
}

}  // namespace

TEST(InterruptedArchive, LeavesNothingInTheFolder) {
    ScratchDir scratch;
    const fs::path source = scratch.path() / "src";
    fs::create_directories(source);
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin", "d.bin"};
    for (size_t i = 0; i < names.size(); ++i)
        writeFile(source / names[i], randomBytes(2000000, static_cast<unsigned>(i)));
    std::vector<zip32::ArchiveEntry> entries;
    zip32::CollectNotes notes;
    ASSERT_EQ(zip32::collectEntries(source.string() + "/", names, false, entries, notes).code,
              zip32::ZipOk);
    const fs::path folder = scratch.path() / "Compress";
    fs::create_directories(folder);
    const std::string archive = (folder / "out.zip").string();
    writeFile(archive, "earlier");

    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Half-way through, the child says so and stands still there.
            ::close(ready[0]);
            bool told = false;
            const auto outcome = zip32::writeArchive(archive, entries, 9, [&](double fraction) {
                if (fraction < 0.5 || told)
                    return;
                told = ::write(ready[1], "r", 1) == 1;
                for (;;)
                    ::pause();
            });
            ::_exit(outcome.code == zip32::ZipOk ? 0 : 3);
        }
        ::close(ready[1]);
        char byte;
        pollfd pfd{ready[0], POLLIN, 0};
        const bool halfWay = ::poll(&pfd, 1, 60000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        EXPECT_TRUE(halfWay);
        if (halfWay) {
            // Archive bytes are in the child's file, which has no name.
            EXPECT_GT(unnamedFileSize(pid, folder), 0);
            EXPECT_EQ(snapshot(folder),
                      (std::map<std::string, std::string>{{"out.zip", "earlier"}}));
        }
        ::kill(pid, sig);
        const int status = reap(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{"out.zip", "earlier"}}));
    }
}
