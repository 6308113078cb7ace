/*
 * Launches test children and gathers their output. environmentFor and pointers build the
 * NUL-terminated argv/envp arrays a launch needs. runOnTerminal forks onto a pseudo-terminal and
 * lets drain read the output and type scripted answers until end of file or the deadline. reap
 * then collects the exit, killing an overrun child first. captureOutput instead spawns a command
 * with standard output on a pipe.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

extern char** environ;

namespace testprocess {

std::vector<std::string> environmentFor(const std::function<bool(std::string_view name)>& drop,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        // drop sees only the name; an entry without '=' is passed to it whole.
        if (!drop(entry.substr(0, entry.find('='))))
            env.emplace_back(entry);
    }
    for (const auto& e : extra) {
        // The name keeps its '=', so "LANG=C" removes "LANG=en_US" but leaves "LANGUAGE=en".
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
        env.push_back(e);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

bool drain(int fd, std::string& out, std::chrono::steady_clock::time_point deadline,
           const std::vector<TerminalStep>* steps) {
    std::size_t step = 0, searchFrom = 0;
    for (;;) {
        // Recomputed on every pass, so all the waits across several reads together stay within the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buf[4096];
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file, or an error such as EIO once the child has closed the terminal, counts as
        // finishing in time.
        if (got <= 0)
            return true;
        out.append(buf, static_cast<std::size_t>(got));
        // One read may satisfy several steps in turn; searchFrom moves past each match, so the
        // next prompt is only sought after the previous one.
        while (steps && step < steps->size()) {
            const auto at = out.find((*steps)[step].expect, searchFrom);
            if (at == std::string::npos)
                break;
            searchFrom = at + (*steps)[step].expect.size();
            const std::string& send = (*steps)[step].send;
            // A short or failed write ends the session as if the child had gone.
            if (write(fd, send.data(), send.size()) != static_cast<ssize_t>(send.size()))
                return true;
            ++step;
        }
    }
}

Ending reap(int pid, bool inTime) {
    Ending ending;
    if (!inTime) {
        ending.timedOut = true;
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that overran counts as not exited whatever its status says, while signal still
    // records the SIGKILL that ended it.
    ending.exited = !ending.timedOut && WIFEXITED(status);
    ending.exitStatus = ending.exited ? WEXITSTATUS(status) : -1;
    ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ending;
}

TerminalRun runOnTerminal(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::vector<TerminalStep>& steps, std::vector<std::string> env,
                          std::chrono::milliseconds timeout) {
    // Pointers and argv are built before forking, so the child only calls chdir, execve and _exit.
    auto envp = pointers(env);
    std::string programPath = program.string();
    char* argv[] = {programPath.data(), nullptr};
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
    const bool inTime =
        drain(master, run.output, std::chrono::steady_clock::now() + timeout, &steps);
    close(master);
    run.ending = reap(pid, inTime);
    // The terminal turns each newline into CR LF; compare as written.
    for (std::size_t at; (at = run.output.find("\r\n")) != std::string::npos;)
        run.output.erase(at, 1);
    return run;
}

bool captureOutput(std::vector<std::string> args, std::string& out, bool quietErrors) {
    out.clear();
    std::vector<char*> argv = pointers(args);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (quietErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed, so read sees end of file once the child closes its output.
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; started && (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            out.append(buffer, std::size_t(n));
        else if (errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace testprocess
