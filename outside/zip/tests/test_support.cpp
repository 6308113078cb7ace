/*
 * Shared test helpers. They provide a self-removing temporary folder, whole-file reads and writes,
 * a path-to-content snapshot for comparing trees, and seeded random bytes. They also run external
 * programs without a shell and call the Zip and UnZip entry points through a 512-byte message
 * buffer. spawn sets up a child's redirections and working folder, and waitFor turns its end into
 * an exit code; runProgram and pipeProgram both use the two.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <random>
#include <sstream>

#include "unzip32.h"
#include "zip32j.h"

// Passed to posix_spawnp so children inherit the test's environment, including the PATH used to
// find the program.
extern char** environ;

namespace zip32::test {

// A random number in the name keeps test processes from sharing a folder in most cases;
// create_directories does not fail when the folder already exists.
ScratchDir::ScratchDir() {
    std::random_device random;
    m_path = fs::temp_directory_path() / ("kelvarro-zip-test-" + std::to_string(random()));
    fs::create_directories(m_path);
}

// The error_code overload keeps the destructor from throwing; a failed removal is ignored.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

// Binary and truncating, so the file ends up holding exactly data; open failures are not reported.
void writeFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing root gives an empty map. is_symlink is checked first because is_directory follows
// links, so a link to a folder is recorded as "<link>", and the iterator does not descend into
// linked folders by default.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root))
        return tree;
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

namespace {

// A negative in leaves stdin inherited, and a negative out sends stdout to /dev/null; stderr
// always goes to /dev/null. addchdir_np, a glibc extension, starts the child in folder. Returns -1
// when spawning fails.
pid_t spawn(const std::vector<std::string>& argv, const std::string& folder, int in, int out) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Both a failed spawn and a child ended by a signal give -1; otherwise the exit code.
int waitFor(pid_t pid) {
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, const std::string& folder) {
    return waitFor(spawn(argv, folder, -1, -1));
}

// The pipes are O_CLOEXEC, so only the ends dup2'd onto 0 and 1 survive in the child. The parent
// closes the child's ends so that read sees end-of-file once the child exits.
std::string pipeProgram(const std::vector<std::string>& argv, const std::string& folder,
                        const std::string& input, int& status) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        status = -1;
        return {};
    }
    const pid_t pid = spawn(argv, folder, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    // The inputs are small: all of it fits the pipe before the output is read.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        status = -1;
    // Closing the write end is what gives the child end-of-file on its stdin.
    close(in[1]);
    std::string output;
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    // Waited for only after the output is drained, so the child never blocks on a full stdout
    // pipe.
    status = waitFor(pid);
    return output;
}

int callUnZip(const std::string& commandLine, std::string* message) {
    // Preset to "untouched" so a test can see whether the callee wrote a message; the copy stops
    // at the first NUL.
    char buffer[512] = "untouched";
    const int result = UnZip(nullptr, commandLine.c_str(), buffer, sizeof buffer);
    if (message)
        *message = buffer;
    return result;
}

int callZip(const std::string& commandLine, std::string* message) {
    char buffer[512] = "untouched";
    const int result = Zip(nullptr, commandLine.c_str(), buffer, sizeof buffer);
    if (message)
        *message = buffer;
    return result;
}

// A fixed seed makes the bytes reproducible; each char keeps only the low 8 bits of a 32-bit
// mt19937 output.
std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string data(count, '\0');
    for (char& c : data)
        c = static_cast<char>(generator());
    return data;
}

}  // namespace zip32::test
