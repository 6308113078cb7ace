#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

extern char **environ;

namespace zanttest {

namespace fs = std::filesystem;

namespace {
// Every lock made by these tests, in process or through libZant.so, uses the
// minimal password-hash cost (the stub follows the cost stored in the file).
const bool g_fastHash = setenv("KELVARRO_ZANT_TEST_PWHASH", "minimal", 1) == 0;
} // namespace

Bytes readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path &path, const Bytes &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &v : b)
        v = static_cast<std::uint8_t>(rng());
    return b;
}

std::vector<std::string> listFolder(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::TempDir(const std::string &tag)
{
    std::string pattern = (fs::temp_directory_path() / ("zant-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

ZantFn loadZant()
{
    const std::string path = std::string(KELVARRO_BIN_DIR) + "/libZant.so";
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return nullptr;
    return reinterpret_cast<ZantFn>(dlsym(lib, "Zant"));
}

TerminalRun runOnTerminal(const fs::path &program, const fs::path &folder,
                          const std::vector<TerminalStep> &steps)
{
    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
            envStrings.push_back(entry);
    }
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string programPath = program.string();
    char *argv[] = {programPath.data(), nullptr};

    TerminalRun run;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        execve(programPath.c_str(), argv, envp.data());
        _exit(127);
    }

    std::size_t step = 0;
    std::size_t searchFrom = 0;
    bool hung = false;
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        const int ready = poll(&pfd, 1, 30000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            hung = true;
            break;
        }
        char buf[4096];
        const ssize_t got = read(master, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // EIO once the child has closed the terminal
        run.output.append(buf, static_cast<std::size_t>(got));
        while (step < steps.size()) {
            const auto at = run.output.find(steps[step].expect, searchFrom);
            if (at == std::string::npos)
                break;
            searchFrom = at + steps[step].expect.size();
            const std::string &send = steps[step].send;
            if (write(master, send.data(), send.size()) != static_cast<ssize_t>(send.size()))
                ADD_FAILURE() << "cannot type on the terminal";
            ++step;
        }
    }
    int status = 0;
    if (hung)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(master);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The terminal turns each newline into CR LF; compare as written.
    for (std::size_t at; (at = run.output.find("\r\n")) != std::string::npos;)
        run.output.erase(at, 1);
    return run;
}

} // namespace zanttest
