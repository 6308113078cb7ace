// Unpacks a generated tree packed as .7z (LZMA2), .tar.xz, .tar.zst and .lzh
// with libUNZIP32.so and with the usual tools (7z x, bsdtar -xf, lha x), each
// in a fresh process into an empty folder on the same disk, and prints wall
// time, CPU time and peak memory, with our ratio to the fastest tool.
//   SIZE_MB=1024 (default) sets the tree's size; BENCH_DIR (default
//   /tmp/kelvarro-unpack-bench-<SIZE_MB>) keeps the tree and the archives
//   between runs, as packing takes far longer than unpacking.
// Sync policy: UnZip syncs its files (syncfs) before it reports success; the
// tools do not, so each tool's run is followed by `sync -f` on its folder and
// both count. Everything is synced, unmeasured, before each run.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "unzip32.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Measure {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    int status = -1;

    Measure& operator+=(const Measure& other) {
        wallSeconds += other.wallSeconds;
        cpuSeconds += other.cpuSeconds;
        peakMegabytes = std::max(peakMegabytes, other.peakMegabytes);
        status = status == 0 ? other.status : status;
        return *this;
    }
};

// Runs a program without a shell in dir (empty: here), its output dropped,
// and measures it alone.
Measure measure(const std::string& dir, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return m;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.peakMegabytes = usage.ru_maxrss / 1024.0;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// The child side for the library: loaded as the GUI loads it, one call.
int callUnZip(const char* commandLine) {
    void* library = dlopen(UNZIP32_LIBRARY_PATH, RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "cannot load library: %s\n", dlerror());
        return 100;
    }
    char message[512] = "";
    const int result = reinterpret_cast<decltype(&UnZip)>(dlsym(library, "UnZip"))(
        nullptr, commandLine, message, sizeof message);
    if (result != 0)
        std::fprintf(stderr, "%s\n", message);
    return result;
}

void writeFile(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Word salad compresses about as well as prose or source code does.
std::string text(std::mt19937& generator, size_t bytes) {
    static const char* words[] = {"the",   "archive", "folder", "ファイル", "圧縮",
                                  "value", "return",  "int",    "window",   "音楽",
                                  "if",    "else",    "error",  "path",     "buffer"};
    std::string out;
    out.reserve(bytes + 32);
    while (out.size() < bytes) {
        out += words[generator() % (sizeof words / sizeof *words)];
        out += (generator() % 9 == 0) ? "\n" : " ";
    }
    out.resize(bytes);
    return out;
}

std::string noise(std::mt19937& generator, size_t bytes) {
    std::string out(bytes, '\0');
    for (char& c : out)
        c = static_cast<char>(generator());
    return out;
}

// Three quarters compressible text in a few thousand files of up to 1 MB
// across nested folders, a quarter incompressible in a few dozen files.
void makeTree(const fs::path& root, uint64_t totalBytes) {
    std::mt19937 generator(20261218);
    uint64_t written = 0;
    for (int i = 0; written < totalBytes * 3 / 4; ++i) {
        const fs::path dir =
            root / "text" / ("part" + std::to_string(i / 150)) / ("sub" + std::to_string(i % 5));
        fs::create_directories(dir);
        const size_t bytes = 500 + generator() % (i % 10 == 0 ? 1000000 : 250000);
        writeFile(dir / ("file_" + std::to_string(i) + ".txt"), text(generator, bytes));
        written += bytes;
    }
    fs::create_directories(root / "media");
    for (int i = 0; written < totalBytes; ++i) {
        const size_t bytes = 1000000 + generator() % 8000000;
        writeFile(root / "media" / ("clip" + std::to_string(i) + ".bin"), noise(generator, bytes));
        written += bytes;
    }
}

double megabytes(const fs::path& path) {
    return fs::exists(path) ? fs::file_size(path) / 1048576.0 : 0;
}

void row(const std::string& what, const Measure& m) {
    std::printf("  %-28s %8.2f s %8.2f s %9.1f MB %s\n", what.c_str(), m.wallSeconds, m.cpuSeconds,
                m.peakMegabytes, m.status == 0 ? "" : "FAILED");
    std::fflush(stdout);
}

struct Peer {
    std::string name;
    std::vector<std::string> argv;  // run in the empty output folder; ARCHIVE replaced
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--call-unzip") == 0)
        return callUnZip(argv[2]);
    const char* sizeText = std::getenv("SIZE_MB");
    const uint64_t sizeMb = sizeText ? std::strtoull(sizeText, nullptr, 10) : 1024;
    const char* dirText = std::getenv("BENCH_DIR");
    const fs::path scratch =
        dirText ? fs::path(dirText)
                : fs::temp_directory_path() / ("kelvarro-unpack-bench-" + std::to_string(sizeMb));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path tree = scratch / "tree";
    fs::create_directories(scratch);

    if (!fs::exists(scratch / "tree.done")) {
        fs::remove_all(tree);
        // Built in a child, so that the measured children start small.
        const pid_t builder = fork();
        if (builder == 0) {
            makeTree(tree, sizeMb << 20);
            _exit(0);
        }
        int status = 0;
        waitpid(builder, &status, 0);
        writeFile(scratch / "tree.done", "");
    }
    uint64_t bytes = 0, files = 0;
    for (const auto& item : fs::recursive_directory_iterator(tree))
        if (item.is_regular_file()) {
            bytes += item.file_size();
            ++files;
        }

    struct Format {
        std::string suffix;
        std::vector<std::string> pack;  // run in tree/; ARCHIVE replaced
        std::vector<Peer> peers;
    };
    const Peer bsdtar = {"bsdtar -xf", {"bsdtar", "-xf", "ARCHIVE"}};
    const std::vector<Format> formats = {
        {".7z",
         {"7z", "a", "-bd", "-m0=LZMA2", "ARCHIVE", "text", "media"},
         {{"7z x", {"7z", "x", "-bd", "-y", "ARCHIVE"}}, bsdtar}},
        {".tar.xz", {"tar", "-cJf", "ARCHIVE", "text", "media"}, {bsdtar}},
        {".tar.zst", {"tar", "--zstd", "-cf", "ARCHIVE", "text", "media"}, {bsdtar}},
        {".lzh",
         {"lha", "aq", "ARCHIVE", "text", "media"},
         {{"lha x", {"lha", "xqf", "ARCHIVE"}}, bsdtar}},
    };
    auto withArchive = [](std::vector<std::string> argv, const std::string& archive) {
        for (std::string& arg : argv)
            if (arg == "ARCHIVE")
                arg = archive;
        return argv;
    };

    std::printf(
        "tree: %.1f MB in %llu files (%ld cores online; shared machine: CPU time is the "
        "steadier figure)\n",
        bytes / 1048576.0, static_cast<unsigned long long>(files), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "sync: UnZip syncs before it returns; each tool is followed by sync -f on its "
        "folder, counted in its time\n\n");
    std::printf("  %-28s %10s %10s %12s\n", "", "wall", "cpu", "peak RSS");
    for (const Format& format : formats) {
        const fs::path archive = scratch / ("tree" + format.suffix);
        if (!fs::exists(archive)) {
            const fs::path partial = scratch / ("partial" + format.suffix);
            fs::remove(partial);
            const Measure packed = measure(tree.string(), withArchive(format.pack, partial));
            if (packed.status != 0) {
                std::printf("%s: packing failed\n", format.suffix.c_str());
                return 1;
            }
            fs::rename(partial, archive);
        }
        std::printf("%s (%.1f MB)\n", format.suffix.c_str(), megabytes(archive));
        const fs::path out = scratch / "out";
        Measure fastest;
        fastest.wallSeconds = fastest.cpuSeconds = 1e300;
        for (const Peer& peer : format.peers) {
            fs::remove_all(out);
            fs::create_directories(out);
            measure({}, {"sync"});
            Measure m = measure(out.string(), withArchive(peer.argv, archive.string()));
            m += measure({}, {"sync", "-f", out.string()});
            row(peer.name, m);
            if (m.status == 0) {
                fastest.wallSeconds = std::min(fastest.wallSeconds, m.wallSeconds);
                fastest.cpuSeconds = std::min(fastest.cpuSeconds, m.cpuSeconds);
            }
        }
        fs::remove_all(out);
        measure({}, {"sync"});
        const Measure ours =
            measure({}, {self, "--call-unzip",
                         "-x -o -q \"" + archive.string() + "\" \"" + out.string() + "/\" *.*"});
        row("UnZip (libUNZIP32.so)", ours);
        std::printf("  ratio to the fastest tool: %.2fx wall, %.2fx CPU (goal <= 1.1)\n\n",
                    ours.wallSeconds / fastest.wallSeconds, ours.cpuSeconds / fastest.cpuSeconds);
        fs::remove_all(out);
    }
    return 0;
}
