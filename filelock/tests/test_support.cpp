/*
 * Shared helpers for the lock tests: whole-file reads and writes, seeded random bytes, sorted
 * listings, a temporary folder removed with its object, and the libZant.so Zant lookup. Child
 * programs are forked and exec'd in a chosen folder with an environment that drops DISPLAY and
 * WAYLAND_DISPLAY. waitForExit polls a child with a timeout and kills it when time runs out.
 * VirtualDisplay starts Xvfb, reads back its display number through a pipe, and stops it again
 * through waitForExit.
 */
#include "test_support.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace zanttest {

namespace fs = std::filesystem;

namespace {
// Every lock made by these tests, in process or through libZant.so, uses the
// minimal password-hash cost (the stub follows the cost stored in the file).
const bool g_fastHash = setenv("KELVARRO_ZANT_TEST_PWHASH", "minimal", 1) == 0;
}  // namespace

// An unopenable file yields an empty vector, because the stream just fails.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file; a failed open or write is not reported.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The same size and seed always give the same bytes; each draw keeps only its low eight bits.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<std::uint8_t>(rng());
    return b;
}

// Sorted so results compare with vector literals whatever the directory order; a missing folder
// throws from directory_iterator.
std::vector<std::string> listFolder(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::TempDir(const std::string& tag) {
    // mkdtemp replaces the six X characters in place, inside the string's own buffer.
    std::string pattern = (fs::temp_directory_path() / ("zant-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(m_path, ec);
}

ZantFn loadZant() {
    const std::string path = std::string(ZANT_LOWCOST_DIR) + "/libZant.so";
    // Null when the library or its Zant symbol cannot be found.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return nullptr;
    return reinterpret_cast<ZantFn>(dlsym(lib, "Zant"));
}

namespace {

// The test's environment without a display, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    return testprocess::environmentFor(
        [](std::string_view name) { return name == "DISPLAY" || name == "WAYLAND_DISPLAY"; },
        extra);
}

}  // namespace

int spawnProgram(const std::vector<std::string>& argv, const fs::path& folder,
                 const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env = childEnvironment(extraEnv);
    std::vector<std::string> args = argv;
    auto envp = testprocess::pointers(env);
    auto argp = testprocess::pointers(args);
    const pid_t pid = fork();
    // In the child, a failed chdir exits 126 and a failed execve 127; argv[0] must be a path,
    // since execve does no PATH search.
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    return pid;
}

int waitForExit(int pid, int timeoutMs) {
    int status = 0;
    // Polls every 20 ms: a 5000 ms timeout allows 250 polls. A child killed by a signal gives -1.
    for (int waitedMs = 0; waitedMs < timeoutMs; waitedMs += 20) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(20000);
    }
    // After the timeout the child is killed and reaped so no zombie remains.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    // Without Xvfb or a pipe, m_pid stays -1 and the name stays empty.
    if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // -displayfd has Xvfb write its chosen display number and a newline to the pipe's write
        // end.
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
              "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    pollfd pfd{fds[0], POLLIN, 0};
    // Reads one byte at a time until the newline, end of file, or 10 s with nothing to read.
    while (poll(&pfd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    if (!number.empty())
        m_name = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    // Only a server that was started is stopped.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitForExit(m_pid, 5000);
    }
}

TerminalRun runOnTerminal(const fs::path& program, const fs::path& folder,
                          const std::vector<TerminalStep>& steps) {
    const auto run = testprocess::runOnTerminal(program, folder, steps, childEnvironment({}));
    return {run.ending.exitStatus, run.output};
}

}  // namespace zanttest
