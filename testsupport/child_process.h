#pragma once
// Starting test children: their environment, and a pseudo-terminal session
// that answers prompts the way a user at a text console would.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testprocess {

// The test's own environment less the variables `drop` names, then `extra`
// ("NAME=value"), each replacing a variable of the same name.
std::vector<std::string> environmentFor(const std::function<bool(std::string_view name)>& drop,
                                        const std::vector<std::string>& extra);

// argv/envp form of `strings`, null-terminated; valid while `strings` lives.
std::vector<char*> pointers(std::vector<std::string>& strings);

struct TerminalStep {
    std::string expect;  // wait until the output shows this
    std::string send;    // then type this
};

// Reads `fd` until end of file (EIO on a terminal whose child is gone) or the
// deadline, typing each step's answer once its prompt appears; false on the
// deadline.
bool drain(int fd, std::string& out, std::chrono::steady_clock::time_point deadline,
           const std::vector<TerminalStep>* steps = nullptr);

struct Ending {
    bool exited = false;  // ended by exit, not by a signal or the deadline
    bool timedOut = false;
    int exitStatus = -1;
    int signal = 0;
};

// Reaps `pid`, killing it first when it overran its time.
Ending reap(int pid, bool inTime);

struct TerminalRun {
    Ending ending;
    std::string output;  // with the terminal's CR LF turned back into LF
};

// Runs `args` (found on PATH) and collects its standard output; standard error
// goes to the test's own unless `quietErrors`. False when it could not start
// or did not exit with 0.
bool captureOutput(std::vector<std::string> args, std::string& out, bool quietErrors = false);

// Runs `program` in `folder` on a fresh pseudo-terminal with the environment
// `env`, answering `steps` in order.
TerminalRun runOnTerminal(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::vector<TerminalStep>& steps, std::vector<std::string> env,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testprocess
