// The real stub (the test build, which opens files locked at the lowest
// cost) restoring a file of several MiB, interrupted half-way the ways a
// user interrupts it: Ctrl+C, kill, closing the terminal, kill -9, and kill
// in window mode. No file holding plain text may stay in the folder, under
// any name. restore_pause_shim stops the stub right after it wrote half of
// the file, so every interruption lands there; the folder is looked at
// while the stub stands still.
#include "child_process.h"
#include "lock_format.h"
#include "password_key.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "pause-and-stop";
constexpr std::size_t kPlainBytes = 8u << 20;
constexpr std::size_t kPieceBytes = 256u << 10;
// Half the pieces of the restore.
constexpr int kPauseAfterWrites = kPlainBytes / kPieceBytes / 2;
constexpr auto kDeadline = std::chrono::seconds(60);

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool isPrefixOf(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Whether `sig` waits to be delivered to process `pid` (stopped, here).
bool signalPending(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0)
            continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        if (mask & (1ull << (sig - 1)))
            return true;
    }
    return false;
}

// Waits for the end of `pid` (killing it after the deadline) and returns
// its status as waitpid gives it.
int reap(pid_t pid) {
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        pollfd ended{pidFd, POLLIN, 0};
        if (::poll(&ended, 1, static_cast<int>(kDeadline / std::chrono::milliseconds(1))) != 1)
            ::kill(pid, SIGKILL);
        ::close(pidFd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A private X server, or an empty name when there is none to start.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                    "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        pollfd pfd{fds[0], POLLIN, 0};
        while (::poll(&pfd, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        ::close(fds[0]);
        if (!number.empty())
            m_name = ":" + number;
    }
    ~VirtualDisplay() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            reap(m_pid);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

enum class Temporary { Unnamed, Named };

struct Case {
    const char* what;
    int sig;
    Temporary temporary;
};

std::string describe(const Case& c) {
    return std::string(c.what) + (c.temporary == Temporary::Named ? ", named temporary" : "");
}

class InterruptedRestore : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zant::initCrypto());
        std::string pattern = (fs::temp_directory_path() / "sfxstub-interrupt-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir / "run");
        m_plain.resize(kPlainBytes);
        std::mt19937 rng(11);
        for (auto& b : m_plain)
            b = static_cast<std::uint8_t>(rng());
        m_locked = m_dir / "secret.exe";
        lock(m_locked);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A locked file headed by the test build of the stub, as libZant makes it.
    void lock(const fs::path& out) {
        const Bytes image = readFile(fs::path(ZANT_LOWCOST_DIR) / "sfxstub");
        ASSERT_FALSE(image.empty());
        zant::LockSecrets secrets;
        ASSERT_TRUE(zant::makeLockSecrets(kPassword, zant::minimalPwhashLimits(), secrets));
        Bytes payload = m_plain;
        std::tm now{};
        const auto header =
            zant::lockPayload(payload, secrets, "secret.bin", image.size(), now, nullptr);
        ASSERT_TRUE(header);
        Bytes file = image;
        file.insert(file.end(), header->begin(), header->end());
        file.insert(file.end(), payload.begin(), payload.end());
        writeFile(out, file);
        fs::permissions(out, fs::perms::owner_all);
    }

    std::vector<std::string> environment(const Case& c, const std::string& display = {}) const {
        std::vector<std::string> extra = {
            "LD_PRELOAD=" SFXSTUB_PAUSE_SHIM,
            "KELVARRO_PAUSE_AFTER_WRITES=" + std::to_string(kPauseAfterWrites),
            "KELVARRO_PAUSE_SCOPE=" + (m_dir / "run").string(),
        };
        if (c.temporary == Temporary::Named)
            extra.push_back("KELVARRO_REFUSE_UNNAMED=1");
        if (!display.empty())
            extra.push_back("DISPLAY=" + display);
#if defined(__SANITIZE_ADDRESS__)
        // The shim comes before the sanitizer's runtime.
        extra.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
#endif
        return testprocess::environmentFor(
            [&](std::string_view name) {
                return name == "WAYLAND_DISPLAY" || (display.empty() && name == "DISPLAY");
            },
            extra);
    }

    // Reads what the terminal shows until the stub stops (true) or ends or
    // the deadline passes (false).
    bool waitForPause(pid_t pid, int master, std::string& output) {
        const auto deadline = Clock::now() + kDeadline;
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t changed = ::waitpid(pid, &status, WUNTRACED | WNOHANG);
            if (changed == pid)
                return WIFSTOPPED(status);
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, master < 0 ? 0 : 1, 20) == 1) {
                char buf[4096];
                const ssize_t got = ::read(master, buf, sizeof buf);
                if (got > 0)
                    output.append(buf, static_cast<std::size_t>(got));
            }
        }
        return false;
    }

    // What the folder holds while the stub stands half-way: nothing at all
    // with an unnamed file, which the stub holds open with the first half of
    // the plain text; the named temporary otherwise, holding the same.
    void checkHalfWay(pid_t pid, Temporary temporary) {
        const std::vector<std::string> names = namesIn(m_dir / "run");
        Bytes written;
        if (temporary == Temporary::Unnamed) {
            EXPECT_TRUE(names.empty()) << names.front();
            const std::string prefix = (m_dir / "run").string() + "/";
            const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
            for (const auto& fd : fs::directory_iterator(fds)) {
                std::error_code error;
                const std::string target = fs::read_symlink(fd.path(), error).string();
                if (!error && target.rfind(prefix, 0) == 0) {
                    EXPECT_NE(target.find("(deleted)"), std::string::npos) << target;
                    written = readFile(fd.path());
                }
            }
        } else {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].rfind(".secret.bin.", 0), 0u) << names[0];
            written = readFile(m_dir / "run" / names[0]);
        }
        EXPECT_GE(written.size(), kPlainBytes / 2);
        EXPECT_LT(written.size(), kPlainBytes);
        EXPECT_TRUE(isPrefixOf(written, m_plain)) << "the plain text is being written";
    }

    fs::path m_dir;
    fs::path m_locked;
    Bytes m_plain;
};

}  // namespace

TEST_F(InterruptedRestore, OnATerminalLeavesNoPlainTextBehind) {
    const Case cases[] = {
        {"Ctrl+C", SIGINT, Temporary::Unnamed},
        {"kill", SIGTERM, Temporary::Unnamed},
        {"terminal closed", SIGHUP, Temporary::Unnamed},
        {"kill -9", SIGKILL, Temporary::Unnamed},
        // A folder without unnamed files: handled signals remove the named
        // temporary (SIGKILL cannot be handled).
        {"Ctrl+C", SIGINT, Temporary::Named},
        {"kill", SIGTERM, Temporary::Named},
        {"terminal closed", SIGHUP, Temporary::Named},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        std::vector<std::string> env = environment(c);
        auto envp = testprocess::pointers(env);
        std::string program = m_locked.string();
        char* argv[] = {program.data(), nullptr};
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir((m_dir / "run").c_str()) != 0)
                ::_exit(126);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        // Until the prompt is answered; the stub goes on by itself from there.
        const std::string prompt = "パスワードの入力: ";
        const std::string typed = std::string(kPassword) + "\n";
        std::string output;
        const auto deadline = Clock::now() + kDeadline;
        while (output.find(prompt) == std::string::npos && Clock::now() < deadline) {
            pollfd pfd{master, POLLIN, 0};
            char buf[4096];
            if (::poll(&pfd, 1, 100) == 1) {
                const ssize_t got = ::read(master, buf, sizeof buf);
                if (got <= 0)
                    break;
                output.append(buf, static_cast<std::size_t>(got));
            }
        }
        ASSERT_NE(output.find(prompt), std::string::npos) << output;
        ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        const bool paused = waitForPause(pid, master, output);
        EXPECT_TRUE(paused) << output;
        if (paused)
            checkHalfWay(pid, c.temporary);

        switch (c.sig) {
            case SIGINT: {
                // Typed: the terminal sends it to the stub, which gets it once
                // it runs again.
                ASSERT_EQ(::write(master, "\x03", 1), 1);
                const auto until = Clock::now() + kDeadline;
                while (!signalPending(pid, SIGINT) && Clock::now() < until) {
                    pollfd pfd{master, POLLIN, 0};
                    char buf[256];
                    if (::poll(&pfd, 1, 20) == 1 && ::read(master, buf, sizeof buf) < 0)
                        break;
                }
                EXPECT_TRUE(signalPending(pid, SIGINT));
                break;
            }
            case SIGHUP:
                // Closing the terminal hangs it up: the kernel sends SIGHUP
                // and SIGCONT to the stub, the session's leader.
                ::close(master);
                master = -1;
                break;
            default:
                ::kill(pid, c.sig);
                break;
        }
        ::kill(pid, SIGCONT);
        const int status = reap(pid);
        if (master >= 0)
            ::close(master);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status << "\n"
                                                                      << output;
        EXPECT_TRUE(namesIn(m_dir / "run").empty()) << namesIn(m_dir / "run").front();
        fs::remove_all(m_dir / "run");
        fs::create_directory(m_dir / "run");
    }
}

// The desktop path: the password typed into the stub's window with xdotool,
// the stub ended by SIGTERM half-way (a session's logout sends it).
TEST_F(InterruptedRestore, InWindowModeLeavesNoPlainTextBehind) {
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xdotool not installed";
    VirtualDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb cannot start here";
    for (const Case& c : {Case{"kill in window mode", SIGTERM, Temporary::Unnamed},
                          Case{"kill in window mode", SIGTERM, Temporary::Named}}) {
        SCOPED_TRACE(describe(c));
        std::vector<std::string> env = environment(c, display.name());
        auto envp = testprocess::pointers(env);
        std::string program = m_locked.string();
        char* argv[] = {program.data(), nullptr};
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // No terminal to fall back on: the window it is.
            ::setsid();
            if (::chdir((m_dir / "run").c_str()) != 0)
                ::_exit(126);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        auto xdotool = [&](std::vector<std::string> args) {
            args.insert(args.begin(), "/usr/bin/xdotool");
            auto argp = testprocess::pointers(args);
            std::vector<std::string> xenv = testprocess::environmentFor(
                [](std::string_view) { return false; }, {"DISPLAY=" + display.name()});
            auto xenvp = testprocess::pointers(xenv);
            const pid_t tool = ::fork();
            if (tool == 0) {
                ::execve(argp[0], argp.data(), xenvp.data());
                ::_exit(127);
            }
            const int status = reap(tool);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        EXPECT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--class", "FLTK"}), 0);
        EXPECT_EQ(xdotool({"type", "--delay", "20", kPassword}), 0);
        EXPECT_EQ(xdotool({"key", "Return"}), 0);
        std::string ignored;
        const bool paused = waitForPause(pid, -1, ignored);
        EXPECT_TRUE(paused);
        if (paused)
            checkHalfWay(pid, c.temporary);
        ::kill(pid, c.sig);
        ::kill(pid, SIGCONT);
        const int status = reap(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        EXPECT_TRUE(namesIn(m_dir / "run").empty()) << namesIn(m_dir / "run").front();
        fs::remove_all(m_dir / "run");
        fs::create_directory(m_dir / "run");
    }
}
