#pragma once
// Child processes, files and folders for the hostile tests.
#include "child_process.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hostile {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The password hostile_helper locks with.
inline constexpr const char* kHelperPassword = "hostile-pw";

Bytes readFile(const fs::path& path);
void writeFile(const fs::path& path, const Bytes& bytes);
Bytes bytesOf(const std::string& text);

// Every file and folder below `root`, as paths relative to it, sorted.
std::vector<std::string> listTree(const fs::path& root);

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

struct ChildRun {
    bool exited = false;  // ended by exit, not by a signal or the timeout
    int exitStatus = -1;
    bool timedOut = false;
    std::string output;                      // stdout and stderr together
    std::vector<std::string> lines() const;  // stdout lines only
    std::string stdoutText;
};

struct ChildOptions {
    std::vector<std::string> env;  // "NAME=value", added to the environment
    fs::path folder;               // working folder; the current one when empty
    int timeoutMs = 20000;
    // Address-space limit for the child, left off in sanitizer builds whose
    // shadow memory needs far more.
    std::uint64_t memoryLimitBytes = 0;
};

// Runs the helper (or any program) with `args`, no display and no terminal.
ChildRun runChild(const std::vector<std::string>& args, const ChildOptions& options = {});
ChildRun runHelper(const std::vector<std::string>& args, const ChildOptions& options = {});

using TerminalStep = testprocess::TerminalStep;

// Runs `program` on a fresh pseudo-terminal in `folder`, typing each step's
// answer once its prompt appears.
ChildRun runOnTerminal(const fs::path& program, const fs::path& folder,
                       const std::vector<TerminalStep>& steps,
                       const std::vector<std::string>& env = {});

// The environment additions every sanitizer child needs (LeakSanitizer off:
// Qt and X keep caches for the process lifetime).
std::vector<std::string> sanitizerEnv();
bool sanitizerBuild();

// "A" "B" → "A\nB" for failure messages.
std::string joined(const std::vector<std::string>& items);

}  // namespace hostile
