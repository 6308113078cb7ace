// Packs and unpacks a generated mixed tree with the stand-in libraries and
// with Info-ZIP zip/unzip, each in a fresh process of its own, and prints wall
// time, CPU time, archive size and peak memory side by side.
//   zip_bench [--mb TOTAL_MB] [--dir SCRATCH_DIR]
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "unzip32.h"
#include "zip32j.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// Result of one spawned run; when the spawn fails it keeps these defaults, and status stays -1
// when the child ends by a signal, so row() prints FAILED in both cases.
struct Measure {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    int status = -1;
};

// Runs a program without a shell in dir (empty: here) and measures it alone:
// each tool and each library call runs in a fresh process.
Measure measure(const std::string& dir, const std::vector<std::string>& argv) {
    // posix_spawn wants a null-terminated array of char pointers; these point into argv's strings,
    // which outlive the spawn.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes folder before exec, so relative arguments such as "out-unzip" resolve
    // inside dir.
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // The child's standard output goes to /dev/null so tool chatter cannot break the table;
    // standard error stays, so callLibrary's messages still show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Measure m;
    // Taken before the spawn, so wall time includes process creation and, for library runs,
    // loading the library.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    // posix_spawn does not search PATH, so args[0] must be a full path such as /usr/bin/zip or
    // self.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return m;
    int status = 0;
    rusage usage{};
    // wait4 returns the resource usage of this one child, so each row's CPU and peak RSS belong to
    // its own process only.
    wait4(pid, &status, 0, &usage);
    m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // CPU time is user plus system, with the microsecond parts summed before dividing: 1 s 400000
    // us plus 0 s 700000 us gives 2.1 s.
    m.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // ru_maxrss is in kilobytes on Linux, so 51200 becomes 50.0 MB.
    m.peakMegabytes = usage.ru_maxrss / 1024.0;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// The child side of measure() for the libraries: load them as the GUI does
// (absolute path, dlopen) and make one call.
int callLibrary(const char* which, const char* commandLine) {
    // Only "--call-zip" selects Zip; any other "--call-" argument reaches UnZip.
    const bool zip = std::strcmp(which, "--call-zip") == 0;
    // RTLD_NOW resolves every symbol at load time, so that cost falls inside the measured run and
    // a missing symbol fails here.
    void* library = dlopen(zip ? ZIP32J_LIBRARY_PATH : UNZIP32_LIBRARY_PATH, RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "cannot load library: %s\n", dlerror());
        // Any nonzero exit makes the parent's row print FAILED.
        return 100;
    }
    // Starts empty, so printing it after a failure is defined even if the library wrote nothing.
    char message[512] = "";
    int result;
    if (zip)
        result = reinterpret_cast<decltype(&Zip)>(dlsym(library, "Zip"))(nullptr, commandLine,
                                                                         message, sizeof message);
    else
        result = reinterpret_cast<decltype(&UnZip)>(dlsym(library, "UnZip"))(
            nullptr, commandLine, message, sizeof message);
    // The result becomes this child's exit status through main, which measure() reads with
    // WEXITSTATUS.
    if (result != 0)
        std::fprintf(stderr, "%s\n", message);
    return result;
}

void writeFile(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Word salad compresses about as well as prose or source code does.
std::string text(std::mt19937& generator, size_t bytes) {
    static const char* words[] = {"the",           "archive", "folder", "ファイル",
                                  "圧縮",          "value",   "return", "int32_t",
                                  "configuration", "{",       "}",      "window",
                                  "音楽",          "if",      "else",   "for (size_t i = 0;",
                                  "error",         "path",    "buffer", "timestamp"};
    std::string out;
    // The last word may overshoot the target; 32 spare bytes cover the longest word plus its
    // separator.
    out.reserve(bytes + 32);
    while (out.size() < bytes) {
        out += words[generator() % (sizeof words / sizeof *words)];
        // About one separator in nine is a newline, giving lines of roughly nine words.
        out += (generator() % 9 == 0) ? "\n" : " ";
    }
    // Trims the overshoot to exactly bytes; this can cut a multi-byte word mid-character.
    out.resize(bytes);
    return out;
}

std::string noise(std::mt19937& generator, size_t bytes) {
    // Each byte takes the low eight bits of one generator output.
    std::string out(bytes, '\0');
    for (char& c : out)
        c = static_cast<char>(generator());
    return out;
}

// About half small text files, a quarter large text, a quarter incompressible.
uint64_t makeTree(const fs::path& root, uint64_t totalBytes) {
    // A fixed seed makes the tree the same on every run of the same size, so figures can be
    // compared across runs.
    std::mt19937 generator(20261216);
    uint64_t written = 0;
    // The loop stops only once the budget is reached, so the last file can overshoot it by up to
    // 60999 bytes.
    const uint64_t smallBudget = totalBytes / 2;
    for (int i = 0; written < smallBudget; ++i) {
        // 200 files per part, spread over seven subfolders: i = 405 gives
        // docs/part2/sub6/note_405.txt.
        const fs::path dir =
            root / "docs" / ("part" + std::to_string(i / 200)) / ("sub" + std::to_string(i % 7));
        fs::create_directories(dir);
        // Sizes run from 1000 to 60999 bytes, about 31000 on average, so 200 MB gives roughly 3400
        // small files.
        const size_t bytes = 1000 + generator() % 60000;
        writeFile(dir / ("note_" + std::to_string(i) + ".txt"), text(generator, bytes));
        written += bytes;
    }
    fs::create_directories(root / "large");
    // Four files of totalBytes/16 make a quarter; below, three of totalBytes/12 make the other
    // quarter.
    for (int i = 0; i < 4; ++i) {
        writeFile(root / "large" / ("log" + std::to_string(i) + ".txt"),
                  text(generator, totalBytes / 16));
        written += totalBytes / 16;
    }
    fs::create_directories(root / "media");
    for (int i = 0; i < 3; ++i) {
        writeFile(root / "media" / ("clip" + std::to_string(i) + ".bin"),
                  noise(generator, totalBytes / 12));
        written += totalBytes / 12;
    }
    // A folder with no files and a space in its name.
    fs::create_directories(root / "empty folder");
    // Counts the bytes asked for; main measures the tree on disk itself.
    return written;
}

void row(const char* what, const Measure& m, double archiveMegabytes) {
    std::printf("%-34s %8.2f s %8.2f s %10.2f MB %9.1f MB %s\n", what, m.wallSeconds, m.cpuSeconds,
                archiveMegabytes, m.peakMegabytes, m.status == 0 ? "" : "FAILED");
}

}  // namespace

int main(int argc, char** argv) {
    // The child mode measure() starts for library runs: a "--call-" flag plus one command line.
    if (argc == 3 && std::strncmp(argv[1], "--call-", 7) == 0)
        return callLibrary(argv[1], argv[2]);
    uint64_t megabytes = 200;
    fs::path scratch = fs::temp_directory_path() / "kelvarro-zip-bench";
    // Options come in flag-value pairs; an unknown flag is skipped along with its value, and a
    // trailing lone argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0)
            megabytes = std::stoull(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0)
            scratch = argv[i + 1];
    }
    // The absolute path of this program, so it can spawn itself for library calls.
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    // Clears out any earlier run, so neither tool finds an old archive or output folder.
    fs::remove_all(scratch);
    const fs::path tree = scratch / "tree";
    // A spawned child's peak RSS starts from ours (the address space it shares
    // until exec), so the tree is built in a child and ours stays small.
    const pid_t builder = fork();
    if (builder == 0)
        _exit(makeTree(tree, megabytes << 20) > 0 ? 0 : 1);
    int builderStatus = 0;
    waitpid(builder, &builderStatus, 0);
    uint64_t bytes = 0;
    // Size as found on disk.
    for (const auto& item : fs::recursive_directory_iterator(tree))
        if (item.is_regular_file())
            bytes += item.file_size();
    std::vector<std::string> names;
    std::string list;
    // Only the top-level entries are named; both tools are run with -r and given these names, and
    // the order follows the directory listing.
    for (const auto& item : fs::directory_iterator(tree)) {
        names.push_back(item.path().filename().string());
        // Lines end in CR LF.
        list += names.back() + "\r\n";
    }
    writeFile(scratch / "Com.lst", list);
    std::printf("tree: %.1f MB in %s (%ld cores online; figures taken on a shared machine)\n\n",
                bytes / 1048576.0, tree.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-34s %10s %10s %13s %12s\n", "", "wall", "cpu", "archive", "peak RSS");

    // Both archives sit in scratch, outside tree, so neither tool packs an archive.
    const fs::path infoZipArchive = scratch / "infozip.zip";
    const fs::path ourArchive = scratch / "zip32j.zip";
    // The tool runs inside tree, so the names are relative to it.
    std::vector<std::string> zipArgs = {"/usr/bin/zip", "-r", "-9", "-q", infoZipArchive.string()};
    zipArgs.insert(zipArgs.end(), names.begin(), names.end());
    const Measure infoZip = measure(tree.string(), zipArgs);
    row("zip -r -9", infoZip,
        fs::exists(infoZipArchive) ? fs::file_size(infoZipArchive) / 1048576.0 : 0);

    // The library gets zip's options as one string; paths are quoted so a space in the scratch
    // path survives, and @ names the list file written above.
    const std::string zipLine = "-r  -9 \"" + ourArchive.string() + "\" \"" + tree.string() +
                                "/\" @" + (scratch / "Com.lst").string();
    const Measure ours = measure({}, {self, "--call-zip", zipLine});
    row("Zip (libZIP32J.so)", ours,
        fs::exists(ourArchive) ? fs::file_size(ourArchive) / 1048576.0 : 0);
    // Unpacking and the ratios below need both archives.
    if (infoZip.status != 0 || ours.status != 0)
        return 1;

    const Measure infoUnzip =
        measure(scratch.string(),
                {"/usr/bin/unzip", "-o", "-q", infoZipArchive.string(), "-d", "out-unzip"});
    // Unpacking rows have no archive size.
    row("unzip -o -q (zip's archive)", infoUnzip, 0);
    // Both unpackers read Info-ZIP's archive, so their times compare on the same input.
    const std::string unzipLine = "-x -o -q \"" + infoZipArchive.string() + "\" \"" +
                                  (scratch / "out-unzip32").string() + "/\" *.*";
    const Measure oursUnzip = measure({}, {self, "--call-unzip", unzipLine});
    row("UnZip (libUNZIP32.so, zip's)", oursUnzip, 0);
    const std::string ownLine =
        "-x -o -q \"" + ourArchive.string() + "\" \"" + (scratch / "out-own").string() + "/\" *.*";
    // This row is shown but takes no part in the ratios.
    const Measure oursOwn = measure({}, {self, "--call-unzip", ownLine});
    row("UnZip (libUNZIP32.so, own)", oursOwn, 0);
    // Info-ZIP tests the library's archive, checking that another reader accepts it.
    const Measure tested = measure({}, {"/usr/bin/unzip", "-t", "-q", ourArchive.string()});

    // A ratio below one means the library did better: 3.0 s against 6.0 s is 0.50x.
    std::printf(
        "\nZip: %.2fx zip's wall time (goal <= 0.60), %.2fx its CPU time;"
        " archive %.4fx zip's size (goal <= 1)\n",
        ours.wallSeconds / infoZip.wallSeconds, ours.cpuSeconds / infoZip.cpuSeconds,
        double(fs::file_size(ourArchive)) / double(fs::file_size(infoZipArchive)));
    std::printf("UnZip: %.2fx unzip's wall time on the same archive (goal <= 1)\n",
                oursUnzip.wallSeconds / infoUnzip.wallSeconds);
    std::printf("unzip -t on Zip's archive: %s\n", tested.status == 0 ? "OK" : "FAILED");
    // Reached only on the full run; the early return above leaves scratch in place.
    fs::remove_all(scratch);
    return 0;
}
