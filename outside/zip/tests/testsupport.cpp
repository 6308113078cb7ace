/*
 * Test helpers in another namespace. They give a temporary folder removed on destruction,
 * whole-file reads and writes, a tree snapshot, and wrappers that call Zip and UnZip with a
 * 512-byte message buffer. runProgram here takes no folder or pipes: it finds the program through
 * PATH, discards stdout and stderr, and waits for it to exit.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

#include "unzip32.h"
#include "zip32j.h"

extern char** environ;

namespace kelvarro::zip::test {

ScratchDir::ScratchDir()
{
    std::random_device random;
    // A random number in the name keeps parallel runs apart in most cases; an existing folder is
    // reused without error.
    m_path = fs::temp_directory_path() / ("kelvarro-zip-test-" + std::to_string(random()));
    fs::create_directories(m_path);
}

ScratchDir::~ScratchDir()
{
    // The non-throwing overload keeps destruction quiet if removal fails.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void writeFile(const fs::path& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(root))
        return tree;
    // Links are tested before folders because is_directory follows them, so a linked folder shows
    // as "<link>".
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(item.path(), root).string();
        if (item.is_symlink())
            tree[name] = "<link>";
        else if (item.is_directory())
            tree[name] = "<dir>";
        else
            tree[name] = readFile(item.path());
    }
    return tree;
}

// Returns -1 when spawning fails or the child does not exit normally, otherwise its exit status.
int runProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int callUnZip(const std::string& commandLine, std::string* message)
{
    // The "untouched" preset shows whether UnZip wrote any message at all.
    char buffer[512] = "untouched";
    const int result = UnZip(nullptr, commandLine.c_str(), buffer, sizeof buffer);
    if (message)
        *message = buffer;
    return result;
}

int callZip(const std::string& commandLine, std::string* message)
{
    char buffer[512] = "untouched";
    const int result = Zip(nullptr, commandLine.c_str(), buffer, sizeof buffer);
    if (message)
        *message = buffer;
    return result;
}

} // namespace kelvarro::zip::test
