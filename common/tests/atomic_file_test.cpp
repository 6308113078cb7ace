#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using common::AtomicFile;
using Temporary = AtomicFile::Temporary;

namespace {

class TempFolder : public ::testing::Test {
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

    // The names besides `expected` that start like a hidden temporary of
    // `target`, and whether any other name is there.
    std::vector<std::string> temporariesOf(const std::string& target,
                                           const std::vector<std::string>& expected) const {
        std::vector<std::string> found;
        for (const std::string& name : names()) {
            if (std::find(expected.begin(), expected.end(), name) != expected.end())
                continue;
            EXPECT_EQ(name.rfind("." + target + ".", 0), 0u) << name;
            found.push_back(name);
        }
        return found;
    }

    bool offersUnnamedFiles() const {
        const int fd = ::open(m_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }

    fs::path m_dir;
};

using UnnamedTemporary = TempFolder;
using NamedTemporary = TempFolder;

// Every case runs with the unnamed temporary and with the named one that
// folders refusing unnamed files get.
class AtomicFileTest : public TempFolder, public ::testing::WithParamInterface<Temporary> {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        if (GetParam() == Temporary::Unnamed && !offersUnnamedFiles())
            GTEST_SKIP() << "the test folder offers no unnamed files";
    }
    bool unnamed() const { return GetParam() == Temporary::Unnamed; }
};

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicFileTest,
                         ::testing::Values(Temporary::Unnamed, Temporary::Named),
                         [](const auto& info) {
                             return info.param == Temporary::Unnamed ? "Unnamed" : "Named";
                         });

TEST_P(AtomicFileTest, ReplacesTheTargetOnlyOnCommit) {
    put(path("out.bin"), "old");
    AtomicFile file(path("out.bin"), GetParam());
    ASSERT_TRUE(file.open());
    EXPECT_EQ(file.unnamed(), unnamed());
    for (const char* part : {"new ", "contents"}) {
        ASSERT_TRUE(writeText(file, part));
        EXPECT_EQ(contents(path("out.bin")), "old");
        // The unnamed file has no name at all until commit.
        EXPECT_EQ(temporariesOf("out.bin", {"out.bin"}).size(), unnamed() ? 0u : 1u);
    }
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(path("out.bin")), "new contents");
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_P(AtomicFileTest, AnUncommittedFileLeavesNothingAndKeepsTheTarget) {
    put(path("out.bin"), "old");
    {
        AtomicFile file(path("out.bin"), GetParam());
        ASSERT_TRUE(file.open());
        writeText(file, "half");
    }
    EXPECT_EQ(contents(path("out.bin")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_P(AtomicFileTest, KeepingAnExistingFileFailsWithoutTouchingIt) {
    put(path("taken"), "first");
    AtomicFile file(path("taken"), GetParam());
    ASSERT_TRUE(file.open());
    writeText(file, "second");
    EXPECT_FALSE(file.commit(AtomicFile::Existing::Keep));
    EXPECT_EQ(file.failedStep(), AtomicFile::Step::Rename);
    EXPECT_EQ(file.error(), EEXIST);
    EXPECT_EQ(file.failureText("taken"), "cannot put in place taken: File exists");
    EXPECT_EQ(contents(path("taken")), "first");
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});

    AtomicFile fresh(path("free"), GetParam());
    ASSERT_TRUE(fresh.open());
    writeText(fresh, "made");
    ASSERT_TRUE(fresh.commit(AtomicFile::Existing::Keep));
    EXPECT_EQ(contents(path("free")), "made");

    // A file that appears under the name while the writer works is kept too.
    AtomicFile late(path("late"), GetParam());
    ASSERT_TRUE(late.open());
    writeText(late, "ours");
    put(path("late"), "theirs");
    EXPECT_FALSE(late.commit(AtomicFile::Existing::Keep));
    EXPECT_EQ(late.error(), EEXIST);
    EXPECT_EQ(contents(path("late")), "theirs");
    EXPECT_EQ(names(), (std::vector<std::string>{"free", "late", "taken"}));
}

TEST_P(AtomicFileTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    put(path("elsewhere"), "keep me");
    fs::create_symlink(path("elsewhere"), path("out"));
    AtomicFile file(path("out"), GetParam());
    ASSERT_TRUE(file.open());
    writeText(file, "written");
    ASSERT_TRUE(file.commit());
    EXPECT_FALSE(fs::is_symlink(path("out")));
    EXPECT_EQ(contents(path("out")), "written");
    EXPECT_EQ(contents(path("elsewhere")), "keep me");
}

TEST_P(AtomicFileTest, ModesOfCreationAndInPlace) {
    const mode_t mask = ::umask(022);
    AtomicFile created(path("created"), GetParam());
    ASSERT_TRUE(created.open(0666));
    ASSERT_TRUE(created.commit());
    AtomicFile set(path("set"), GetParam());
    ASSERT_TRUE(set.open());
    set.setFinalMode(0664);
    ASSERT_TRUE(set.commit());
    ::umask(mask);
    EXPECT_EQ(fs::status(path("created")).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(path("set")).permissions(), fs::perms(0664));
}

TEST_P(AtomicFileTest, AFailedWriteRemovesTheTemporary) {
    put(path("out"), "old");
    // A file size limit makes write() fail with EFBIG instead of a signal.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit small{8, limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    AtomicFile file(path("out"), GetParam());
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

// A writer that opens the file by name gets the unnamed file through /proc;
// the folder still shows nothing until commit.
TEST_F(UnnamedTemporary, AHandedOverFileIsWrittenByName) {
    if (!offersUnnamedFiles())
        GTEST_SKIP() << "the test folder offers no unnamed files";
    put(path("song.wma"), "old");
    AtomicFile file(path("song.wma"));
    ASSERT_TRUE(file.open(0666));
    const std::string name = file.handOver();
    EXPECT_EQ(name, "/proc/self/fd/" + std::to_string(file.fd()));
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << "written by name";
    }
    EXPECT_EQ(names(), std::vector<std::string>{"song.wma"});
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(path("song.wma")), "written by name");
    EXPECT_EQ(names(), std::vector<std::string>{"song.wma"});
}

// Writers that must rename a file of their own into place get the named
// form; what holds the name at commit is what gets synced and placed.
TEST_F(NamedTemporary, AHandedOverNameIsCommittedWhateverFileHoldsIt) {
    AtomicFile file(path("archive.zip"), Temporary::Named);
    ASSERT_TRUE(file.open(0666));
    const std::string temporary = file.handOver();
    ASSERT_EQ(fs::path(temporary).parent_path(), m_dir);
    put(temporary + ".other", "by name");
    fs::rename(temporary + ".other", temporary);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(path("archive.zip")), "by name");
    EXPECT_EQ(names(), std::vector<std::string>{"archive.zip"});

    AtomicFile lost(path("lost"), Temporary::Named);
    ASSERT_TRUE(lost.open());
    fs::remove(lost.handOver());
    EXPECT_FALSE(lost.commit());
    EXPECT_EQ(lost.failedStep(), AtomicFile::Step::Sync);
    EXPECT_FALSE(fs::exists(path("lost")));
}

TEST_P(AtomicFileTest, InsideAFolderDescriptorAndWithLongNames) {
    const int dirFd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const std::string longName(255, 'n');
    {
        AtomicFile file(dirFd, longName, GetParam());
        ASSERT_TRUE(file.open());
        writeText(file, "long");
        EXPECT_TRUE(file.commit());
    }
    ::close(dirFd);
    EXPECT_EQ(contents(path(longName)), "long");
    EXPECT_EQ(names(), std::vector<std::string>{longName});
}

TEST_P(AtomicFileTest, FailsCleanlyWhereNoFileCanBeMade) {
    for (const std::string& target : {path("missing/out"), path(""), path("..")}) {
        SCOPED_TRACE(target);
        AtomicFile file(target, GetParam());
        EXPECT_FALSE(file.open());
        EXPECT_EQ(file.failedStep(), AtomicFile::Step::Create);
        EXPECT_FALSE(file.commit());
    }
    EXPECT_TRUE(names().empty());
}

// A child process running body(ready); body writes one byte to `ready` once
// it is set up, and its result is the child's exit status.
class Child {
public:
    explicit Child(const std::function<int(int ready)>& body) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            ::_exit(body(fds[1]));
        }
        ::close(fds[1]);
        char byte;
        pollfd ready{fds[0], POLLIN, 0};
        m_ready = m_pid > 0 && ::poll(&ready, 1, 30000) == 1 && ::read(fds[0], &byte, 1) == 1;
        ::close(fds[0]);
    }
    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

    // The child's status as waitpid reports it; a child still running after
    // a generous deadline is killed, which the caller's checks then show.
    int wait() {
        const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        if (pidFd >= 0) {
            pollfd ended{pidFd, POLLIN, 0};
            if (::poll(&ended, 1, 30000) != 1)
                ::kill(m_pid, SIGKILL);
            ::close(pidFd);
        }
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        return status;
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    bool m_reaped = false;
};

bool endedBy(int status, int sig) {
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// Opens `target`, writes half of it and waits for the signal.
int holdHalfWritten(const std::string& target, Temporary temporary, int ready) {
    AtomicFile file(target, temporary);
    if (!file.open() || !file.write("half of it", 10))
        return 3;
    if (::write(ready, "r", 1) != 1)
        return 4;
    for (;;)
        ::pause();
}

TEST_P(AtomicFileTest, AnInterruptionLeavesNothingUnderAnyName) {
    std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
    // A named temporary cannot outlive SIGKILL's lack of a handler; an
    // unnamed one has no name to outlive it with.
    if (unnamed())
        signals.push_back(SIGKILL);
    put(path("kept"), "earlier");
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        Child child([&](int ready) { return holdHalfWritten(path("out.bin"), GetParam(), ready); });
        ASSERT_TRUE(child.ready());
        EXPECT_EQ(temporariesOf("out.bin", {"kept"}).size(), unnamed() ? 0u : 1u);
        ::kill(child.pid(), sig);
        EXPECT_TRUE(endedBy(child.wait(), sig));
        EXPECT_EQ(names(), std::vector<std::string>{"kept"});
    }
}

using SignalHandler = void (*)(int);
volatile sig_atomic_t g_handled = 0;

void goOn(int) {
    g_handled = 1;
}

// As the stub's terminal does: put things right, then end as the signal would.
void restoreAndRaise(int sig) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// A program's own handling of the signals stays as it was: a handler that
// goes on keeps its files (the program may well finish them), an ignored
// signal changes nothing, and a handler that ends the process through the
// default action leaves nothing behind. Whether the program set its handler
// before the first temporary or after.
TEST_F(NamedTemporary, AProgramsOwnHandlingOfTheSignalsStands) {
    struct Case {
        const char* what;
        int sig;
        SignalHandler handler;
        bool setAfterFirstUse;
        bool ends;
    } cases[] = {
        {"handler that goes on", SIGTERM, goOn, false, false},
        {"handler that goes on, set later", SIGHUP, goOn, true, false},
        {"ignored", SIGHUP, SIG_IGN, false, false},
        {"ignored later", SIGINT, SIG_IGN, true, false},
        {"handler that raises again", SIGINT, restoreAndRaise, false, true},
        {"handler that raises again, set later", SIGTERM, restoreAndRaise, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        Child child([&](int ready) {
            ::close(go[1]);
            if (c.setAfterFirstUse) {
                AtomicFile first(path("first"), Temporary::Named);
                first.open();
            }
            std::signal(c.sig, c.handler);
            AtomicFile file(path("out.bin"), Temporary::Named);
            if (!file.open() || !file.write("first part", 10))
                return 3;
            if (::write(ready, "r", 1) != 1)
                return 4;
            char byte;
            while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            if (c.handler == goOn && !g_handled)
                return 5;
            return file.write(", then the rest", 15) && file.commit() ? 0 : 6;
        });
        ::close(go[0]);
        ASSERT_TRUE(child.ready());
        ASSERT_EQ(temporariesOf("out.bin", {}).size(), 1u);
        ::kill(child.pid(), c.sig);
        if (!c.ends) {
            // The signal reached the child before it can read this.
            EXPECT_EQ(::write(go[1], "g", 1), 1);
        }
        const int status = child.wait();
        ::close(go[1]);
        if (c.ends) {
            EXPECT_TRUE(endedBy(status, c.sig));
            EXPECT_TRUE(names().empty()) << names().front();
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(contents(path("out.bin")), "first part, then the rest");
            EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
            fs::remove(path("out.bin"));
        }
    }
}

// A child forked without exec inherits the list of temporaries, not the
// files: its end by a signal leaves its parent's temporary alone.
TEST_F(NamedTemporary, AForkedChildsSignalLeavesTheParentsFile) {
    AtomicFile file(path("out.bin"), Temporary::Named);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(writeText(file, "the parent's"));
    Child child([](int ready) {
        if (::write(ready, "r", 1) != 1)
            return 4;
        for (;;)
            ::pause();
    });
    ASSERT_TRUE(child.ready());
    ::kill(child.pid(), SIGTERM);
    EXPECT_TRUE(endedBy(child.wait(), SIGTERM));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(contents(path("out.bin")), "the parent's");
}

}  // namespace
