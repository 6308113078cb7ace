#pragma once

// Runs a child process and reports its wall time and peak resident memory.

#include <string>
#include <vector>

namespace lockbench {

struct Measured {
    int exitStatus = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system time of the child
    long peakRssKiB = 0;    // of the child process itself (wait4)
};

struct ChildSpec {
    std::vector<std::string> argv;  // argv[0] is an absolute path
    std::string folder = ".";
    std::vector<std::string> extraEnv;  // added to the current environment
    std::string stdinText;              // written to the child's stdin pipe
    std::string terminalPrompt;         // if set: run on a pseudo-terminal,
    std::string terminalAnswer;         //   answer once the prompt shows
};

Measured runMeasured(const ChildSpec& spec);

}  // namespace lockbench
