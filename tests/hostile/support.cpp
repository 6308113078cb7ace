/*
 * Runs test programs as child processes with a pared-down environment and collects what they
 * print, and gives the tests small file, folder and listing helpers. runChild forks, sends stdout
 * to a pipe and stderr to an in-memory file, and sets the working folder and memory limit in the
 * child. The parent then drains stdout against a deadline, reaps the child and joins stdout,
 * stderr and any signal note into one output. runHelper puts the helper program's path in front of
 * the arguments, and runOnTerminal hands the same filtered environment to the pseudo-terminal
 * runner; sanitizer builds add their options and skip the address-space limit.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace hostile {

// A path that cannot be opened gives an empty vector, because both stream iterators are already at
// their end.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// trunc replaces any earlier content; a failure to open or write is not reported.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// An error ends the walk quietly, so a missing root or an unreadable folder returns only the names
// gathered so far, possibly none; sorting makes the result comparable with an expected vector.
std::vector<std::string> listTree(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        names.push_back(fs::relative(it->path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every item, the last included, ends in a newline: {"A","B"} gives "A\nB\n", and an empty list
// gives "".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items)
        out += item + "\n";
    return out;
}

TempDir::TempDir() {
    // mkdtemp rewrites the trailing six X characters in place, so the string's own buffer is
    // passed writable and then becomes the path.
    std::string pattern = (fs::temp_directory_path() / "kelvarro-hostile-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Granting the owner full permissions first lets remove_all enter folders a test made
    // unreadable or unwritable; errors are swallowed so the destructor never throws.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

bool sanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

std::vector<std::string> sanitizerEnv() {
    if (!sanitizerBuild())
        return {};
    // An outer ASAN_OPTIONS value is kept and placed first; childEnvironment filters the original
    // variable out, so this merged value is the only one the child gets.
    std::string options = "detect_leaks=0:verify_asan_link_order=0";
    if (const char* earlier = std::getenv("ASAN_OPTIONS"); earlier && *earlier)
        options = std::string(earlier) + ":" + options;
    return {"ASAN_OPTIONS=" + options};
}

namespace {

// The test's environment less anything that would reach a display or a
// fault setting of an outer run, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    // Additions in order: sanitizer options, the fixed KELVARRO_ZANT_TEST_PWHASH setting, then the
    // caller's extras.
    std::vector<std::string> add = sanitizerEnv();
    add.push_back("KELVARRO_ZANT_TEST_PWHASH=minimal");
    add.insert(add.end(), extra.begin(), extra.end());
    return testprocess::environmentFor(
        [](std::string_view name) {
            return name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "LD_PRELOAD" ||
                   name.starts_with("KELVARRO_FAULT_") || name == "ASAN_OPTIONS";
        },
        add);
}

// A signal ending is also noted in output, so failure messages show which signal it was.
void finish(pid_t pid, bool inTime, ChildRun& run) {
    const testprocess::Ending ending = testprocess::reap(pid, inTime);
    run.exited = ending.exited;
    run.timedOut = ending.timedOut;
    run.exitStatus = ending.exitStatus;
    if (ending.signal != 0)
        run.output += "\n[killed by signal " + std::to_string(ending.signal) + "]";
}

// Zero means no limit; it runs in the child between fork and execve, so only the child is capped,
// and the setrlimit result is not checked.
void limitMemory(std::uint64_t bytes) {
    if (bytes == 0 || sanitizerBuild())
        return;
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace

// Only stdoutText is split, so stderr never appears here; a last line with no newline is still
// returned.
std::vector<std::string> ChildRun::lines() const {
    std::vector<std::string> out;
    std::istringstream in(stdoutText);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

ChildRun runChild(const std::vector<std::string>& args, const ChildOptions& options) {
    // argv[0] must be a path because execve does not search PATH; the copies give pointers()
    // storage that outlives the call.
    std::vector<std::string> argStrings = args;
    auto argv = testprocess::pointers(argStrings);
    std::vector<std::string> envStrings = childEnvironment(options.env);
    auto envp = testprocess::pointers(envStrings);
    // stderr goes to a memory file so a chatty child never blocks on it.
    int out[2];
    const int err = memfd_create("stderr", MFD_CLOEXEC);
    // If either fails, a default ChildRun is returned, which reads as not exited.
    if (err < 0 || pipe2(out, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // No controlling terminal: a program that wants one must say so.
        setsid();
        dup2(out[1], 1);
        dup2(err, 2);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        // Exit status 126 marks a working folder that could not be entered, and 127 a failed exec.
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0)
            _exit(126);
        limitMemory(options.memoryLimitBytes);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // With the parent's write end closed, drain sees end of file once the child closes its copy.
    close(out[1]);
    ChildRun run;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    const bool inTime = testprocess::drain(out[0], run.stdoutText, deadline);
    close(out[0]);
    finish(pid, inTime, run);
    // stderr is read only after reaping, sized by seeking to the memory file's end, so the child
    // never stalls on a full pipe.
    std::string errText(static_cast<std::size_t>(lseek(err, 0, SEEK_END)), '\0');
    if (pread(err, errText.data(), errText.size(), 0) < 0)
        errText.clear();
    close(err);
    run.output = run.stdoutText + errText + run.output;
    return run;
}

ChildRun runHelper(const std::vector<std::string>& args, const ChildOptions& options) {
    std::vector<std::string> all{HOSTILE_HELPER};
    all.insert(all.end(), args.begin(), args.end());
    return runChild(all, options);
}

ChildRun runOnTerminal(const fs::path& program, const fs::path& folder,
                       const std::vector<TerminalStep>& steps,
                       const std::vector<std::string>& env) {
    const auto terminal = testprocess::runOnTerminal(program, folder, steps, childEnvironment(env));
    ChildRun run;
    run.exited = terminal.ending.exited;
    run.timedOut = terminal.ending.timedOut;
    run.exitStatus = terminal.ending.exitStatus;
    run.output = terminal.output;
    // The terminal carries both streams as one, so stdoutText and output hold the same text.
    run.stdoutText = run.output;
    return run;
}

}  // namespace hostile
