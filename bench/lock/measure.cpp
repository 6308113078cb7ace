/*
 * Runs one child process and measures it. The child gets the current environment minus DISPLAY and
 * WAYLAND_DISPLAY, with extraEnv added after. It runs either on a pseudo-terminal, where
 * talkOnTerminal types the answer, or with stdinText on a pipe and stdout discarded. Wall time
 * spans fork to reaping, and wait4 supplies the CPU time and peak RSS.
 */
#include "measure.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>

extern char** environ;

namespace lockbench {

namespace {

// Pointers into strings, ending in nullptr as execve wants; they stay valid only while strings is
// neither changed nor destroyed.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Drains the terminal, typing the answer once the prompt appears.
void talkOnTerminal(int master, const ChildSpec& spec) {
    std::string seen;
    bool answered = false;
    char buf[4096];
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        // Waits up to 600000 ms (ten minutes) for output; a timeout, a read error or the child
        // closing the terminal ends the talk.
        if (poll(&pfd, 1, 600000) <= 0)
            return;
        const ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0)
            return;
        // Reading goes on after the answer, so the child's output keeps being drained.
        if (!answered) {
            seen.append(buf, static_cast<std::size_t>(got));
            if (seen.find(spec.terminalPrompt) != std::string::npos) {
                answered =
                    write(master, spec.terminalAnswer.data(), spec.terminalAnswer.size()) > 0;
            }
        }
    }
}

}  // namespace

Measured runMeasured(const ChildSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
            env.push_back(entry);
    }
    env.insert(env.end(), spec.extraEnv.begin(), spec.extraEnv.end());
    std::vector<std::string> args = spec.argv;
    auto envp = pointers(env);
    auto argp = pointers(args);

    Measured m;
    const auto start = std::chrono::steady_clock::now();
    int master = -1;
    int inPipe[2] = {-1, -1};
    pid_t pid;
    if (!spec.terminalPrompt.empty()) {
        pid = forkpty(&master, nullptr, nullptr, nullptr);
    } else {
        if (pipe(inPipe) != 0)
            return m;
        pid = fork();
    }
    if (pid < 0)
        return m;
    if (pid == 0) {
        if (inPipe[0] >= 0) {
            dup2(inPipe[0], STDIN_FILENO);
            close(inPipe[0]);
            close(inPipe[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
        }
        if (chdir(spec.folder.c_str()) != 0)
            _exit(126);
        // execve does no PATH search, so argv[0] must be a path; exit code 126 means chdir failed
        // and 127 means exec failed.
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    if (master >= 0) {
        talkOnTerminal(master, spec);
        close(master);
    } else {
        close(inPipe[0]);
        if (!spec.stdinText.empty() &&
            write(inPipe[1], spec.stdinText.data(), spec.stdinText.size()) < 0)
            m.exitStatus = -2;
        close(inPipe[1]);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakRssKiB = usage.ru_maxrss;
    m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (m.exitStatus != -2)
        m.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

}  // namespace lockbench
