// Scratch folders and file helpers shared by the archive tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zip32::test {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const fs::path& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

void writeFile(const fs::path& path, const std::string& data);
std::string readFile(const fs::path& path);
// Bytes that do not compress, the same for the same seed.
std::string randomBytes(size_t count, unsigned seed);

// Relative path -> content ("<dir>" for folders, "<link>" for links) of a tree.
std::map<std::string, std::string> snapshot(const fs::path& root);

// Runs a program without a shell, output discarded; returns its exit status.
// With a folder, runs it there.
int runProgram(const std::vector<std::string>& argv, const std::string& folder = {});

// Runs a program without a shell in folder, input on a pipe to its stdin and
// its stdout read from a pipe (as "... | program | cat"); the exit status goes
// to status.
std::string pipeProgram(const std::vector<std::string>& argv, const std::string& folder,
                        const std::string& input, int& status);

int callUnZip(const std::string& commandLine, std::string* message = nullptr);
int callZip(const std::string& commandLine, std::string* message = nullptr);

}  // namespace zip32::test
