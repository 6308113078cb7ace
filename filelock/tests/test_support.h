#pragma once

// Small helpers shared by the lock library's tests.

#include "child_process.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zanttest {

using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes randomBytes(std::size_t n, unsigned seed);
// Names in `folder`, sorted; shows temporaries left behind too.
std::vector<std::string> listFolder(const std::filesystem::path& folder);

// A fresh folder removed with the object.
class TempDir {
public:
    explicit TempDir(const std::string& tag);
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The Zant export of libZant.so in the program folder, loaded the way the
// GUI loads it.
using ZantFn = std::int32_t (*)(void*, const char*, const char*, const char*);
ZantFn loadZant();

// Runs the locked file at `program` in `folder` on a pseudo-terminal with no
// display, as a user at a text console would. Each step waits until the
// output shows `expect`, then types `send`.
using TerminalStep = testprocess::TerminalStep;
struct TerminalRun {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string output;
};
TerminalRun runOnTerminal(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::vector<TerminalStep>& steps);

// Starts `argv` in `folder` with the current environment plus `extraEnv`
// (and without DISPLAY/WAYLAND_DISPLAY unless `extraEnv` sets them);
// returns the pid or -1. No shell is involved.
int spawnProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                 const std::vector<std::string>& extraEnv = {});
// Waits up to `timeoutMs` for `pid`; its exit status, or -1 (then killed).
int waitForExit(int pid, int timeoutMs);

// A private X server for the few tests that need a display; empty display
// name when Xvfb cannot be started.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    const std::string& name() const { return m_name; }

private:
    int m_pid = -1;
    std::string m_name;
};

}  // namespace zanttest
