// Lock/unlock throughput and peak memory of libZant.so + sfxstub beside age
// (recipient mode) and gpg --symmetric. Wall times are taken apart from the
// password hashing: our tools run as their test builds at the minimal
// Argon2id cost (the default cost is timed on its own), and each tool's
// fixed cost is taken from a one-byte file and subtracted. Each run is
// timed without the final sync and with it: ours once with fsync made a
// no-op (a preloaded shim) and once as shipped; the peers as they run and
// with an fsync of their output added.

#include "lock_format.h"
#include "measure.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lockbench::ChildSpec;
using lockbench::Measured;
using lockbench::runMeasured;

namespace {

// The same password serves every zant and gpg run, so each locked file unlocks with the same
// answer.
const std::string kPassword = "bench-password";

// Child mode: the bench runs itself again with --zant-lock, so that Zant's lock runs inside a
// measured child. Exit status 100 means the library did not load, 101 that Zant was not found;
// otherwise the status is Zant's own return value.
int zantLockChild(const char* library, const char* source, const char* output) {
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return 100;
    using ZantFn = std::int32_t (*)(void*, const char*, const char*, const char*);
    auto zant = reinterpret_cast<ZantFn>(dlsym(lib, "Zant"));
    return zant ? zant(nullptr, source, output, kPassword.c_str()) : 101;
}

// Fills the file with xorshift output in 1 MiB blocks (2^17 words of 8 bytes), so the data does
// not compress. The last block is cut to what remains, so a size of 1 writes a single byte.
void writeSource(const fs::path& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        // block.size() * 8 is 1048576 bytes, the most one write can take.
        const std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Compares the files in 1 MiB chunks; read counts that differ mean the lengths differ. If either
// file cannot be opened, the loop never runs and eof is false, so the result is false.
bool sameContents(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0)
            return false;
    }
    // Both streams must reach end of file on the same read for the files to match.
    return fa.eof() && fb.eof();
}

// Packs one child run for runMeasured: its arguments, working folder, extra environment entries
// and the text fed to its input.
ChildSpec child(std::vector<std::string> argv, const fs::path& folder,
                std::vector<std::string> extraEnv = {}, std::string stdinText = {}) {
    ChildSpec spec;
    spec.argv = std::move(argv);
    spec.folder = folder.string();
    spec.extraEnv = std::move(extraEnv);
    spec.stdinText = std::move(stdinText);
    return spec;
}

// One tool under test. syncsItself marks a tool whose own run already includes the final sync, so
// printRow gives it no separate net figure. restoredPath says where the unlock left the data.
struct Tool {
    std::string name;
    bool syncsItself = false;
    // Builds the lock and unlock runs for a source file in `work`.
    std::function<ChildSpec(const fs::path& src, const fs::path& locked)> lock;
    std::function<ChildSpec(const fs::path& locked, const fs::path& restored)> unlock;
    std::function<fs::path(const fs::path& restored, const fs::path& src)> restoredPath;
};

// Seconds to fsync `path` (nothing written since: near zero).
double syncSeconds(const fs::path& path) {
    // A file that cannot be opened counts as 0 s. Only the fsync is timed, not the open or the
    // close.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const auto t0 = std::chrono::steady_clock::now();
    ::fsync(fd);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
    return s;
}

struct Run {
    Measured measured;
    double syncAfter = 0;  // an fsync of the output once the tool is done
};

// net is the large run less the one-byte run, floored at 1 µs so that MiB/s never divides by zero.
// For example, 4.2 s and 0.3 s give 3.9 s, and 512 MiB over 3.9 s is about 131 MiB/s.
void printRow(const std::string& tool, const std::string& op, const Run& big, const Run& tiny,
              double sizeMiB, bool synced) {
    const double net = std::max(big.measured.wallSeconds - tiny.measured.wallSeconds, 1e-6);
    // For a tool that syncs itself, net+sync is net unchanged and the net s column shows "-". For
    // the others, the sync after each run is added, large less tiny.
    const double netSync = synced ? net : net + big.syncAfter - tiny.syncAfter;
    const double peakMiB = static_cast<double>(big.measured.peakRssKiB) / 1024.0;
    const double tinyPeakMiB = static_cast<double>(tiny.measured.peakRssKiB) / 1024.0;
    char netText[32] = "-";
    if (!synced)
        std::snprintf(netText, sizeof netText, "%.3f", net);
    // Net cpu is also large less tiny, and pk/size is peak memory per MiB of data. Only the large
    // run's exit status can mark the row FAILED.
    std::printf("%-12s %-7s %8.3f %8.3f %8s %9.3f %8.1f %9.3f %9.1f %9.1f %8.3f%s\n", tool.c_str(),
                op.c_str(), big.measured.wallSeconds, tiny.measured.wallSeconds, netText, netSync,
                sizeMiB / net, big.measured.cpuSeconds - tiny.measured.cpuSeconds, peakMiB,
                tinyPeakMiB, peakMiB / sizeMiB, big.measured.exitStatus == 0 ? "" : "  (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
    // The child entry point is checked first, so a child does none of the set-up below.
    if (argc == 5 && std::strcmp(argv[1], "--zant-lock") == 0)
        return zantLockChild(argv[2], argv[3], argv[4]);

    std::uint64_t sizeMiB = 512;
    fs::path base = fs::temp_directory_path();
    std::string only;
    // Options are read as pairs; unknown names are ignored, and a trailing name with no value is
    // skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mib") == 0)
            sizeMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--dir") == 0)
            base = argv[i + 1];
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    // mkdtemp replaces the six X characters in place and creates the folder, so afterwards the
    // string holds the real path.
    std::string pattern = (base / "lock-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    // The bench's own path, used to run itself as the zant lock child.
    const std::string self = fs::canonical("/proc/self/exe").string();
    // The test build: the same code, but it can lock at the minimal cost.
    const std::string zantLib = std::string(ZANT_LOWCOST_DIR) + "/libZant.so";
    // Preloading this shim makes fsync a no-op in the child, which gives the zant-nosync rows.
    const std::string noSync = "LD_PRELOAD=" + std::string(LOCKBENCH_NOSYNC);

    // Default password-hash cost, timed on its own.
    if (!zant::initCrypto())
        return 1;
    {
        // The hash runs in this process at the default limits, outside any child, so its cost is
        // reported apart from the table.
        zant::LockSecrets secrets;
        const auto t0 = std::chrono::steady_clock::now();
        zant::makeLockSecrets(kPassword, zant::defaultPwhashLimits(), secrets);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf(
            "Argon2id at the default cost (%u passes, %u MiB): %.3f s, paid once per lock and per "
            "unlock\n",
            zant::defaultPwhashLimits().opsLimit, zant::defaultPwhashLimits().memLimitKiB / 1024,
            s);
    }

    // age in recipient mode (no passphrase hashing at all).
    const fs::path ageKey = work / "age.key";
    // The key file is made once. The recipient is read from its "# public key: " line, whose
    // prefix is 14 characters long, so substr(14) keeps just the key.
    runMeasured(child({"/usr/bin/age-keygen", "-o", ageKey.string()}, work));
    std::string recipient;
    {
        std::ifstream in(ageKey);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("# public key: ", 0) == 0)
                recipient = line.substr(14);
    }
    // gpg runs with this private folder as its home, limited to the owner, instead of the user's
    // own.
    const fs::path gnupgHome = work / "gnupg";
    fs::create_directories(gnupgHome);
    fs::permissions(gnupgHome, fs::perms::owner_all);
    const std::string gnupgEnv = "GNUPGHOME=" + gnupgHome.string();

    std::vector<Tool> tools;
    // Two zant entries: zant-nosync first, with fsync preloaded away, then zant as shipped. Both
    // set the minimal hash cost through the environment.
    for (bool synced : {false, true}) {
        std::vector<std::string> env = {"KELVARRO_ZANT_TEST_PWHASH=minimal"};
        if (!synced)
            env.push_back(noSync);
        tools.push_back({synced ? "zant" : "zant-nosync", synced,
                         [&, env](const fs::path& src, const fs::path& locked) {
                             return child(
                                 {self, "--zant-lock", zantLib, src.string(), locked.string()},
                                 work, env);
                         },
                         [&, env](const fs::path& locked, const fs::path& restoredDir) {
                             // The locked file itself is the program run, inside restoredDir.
                             // terminalPrompt and terminalAnswer give runMeasured the prompt text
                             // and the password line to answer it with.
                             ChildSpec spec = child({locked.string()}, restoredDir, env);
                             spec.terminalPrompt = "パスワードの入力";
                             spec.terminalAnswer = kPassword + "\n";
                             return spec;
                         },
                         [](const fs::path& restoredDir, const fs::path& src) {
                             return restoredDir / src.filename();
                         }});
    }
    tools.push_back(
        {"age", false,
         [&](const fs::path& src, const fs::path& locked) {
             // age encrypts to the recipient key, so its runs pay for no password hashing.
             return child({"/usr/bin/age", "-r", recipient, "-o", locked.string(), src.string()},
                          work);
         },
         [&](const fs::path& locked, const fs::path& restoredDir) {
             return child({"/usr/bin/age", "-d", "-i", ageKey.string(), "-o",
                           (restoredDir / "restored").string(), locked.string()},
                          work);
         },
         [](const fs::path& restoredDir, const fs::path&) { return restoredDir / "restored"; }});
    tools.push_back(
        {"gpg", false,
         [&](const fs::path& src, const fs::path& locked) {
             // In loopback mode gpg reads the passphrase from descriptor 0, which is fed from
             // stdinText. Compression is off, so gpg handles the same bytes as the other tools.
             return child(
                 {"/usr/bin/gpg", "--batch", "--yes", "--quiet", "--pinentry-mode", "loopback",
                  "--passphrase-fd", "0", "--symmetric", "--cipher-algo", "AES256",
                  "--compress-algo", "none", "-o", locked.string(), src.string()},
                 work, {gnupgEnv}, kPassword + "\n");
         },
         [&](const fs::path& locked, const fs::path& restoredDir) {
             return child({"/usr/bin/gpg", "--batch", "--yes", "--quiet", "--pinentry-mode",
                           "loopback", "--passphrase-fd", "0", "-o",
                           (restoredDir / "restored").string(), "-d", locked.string()},
                          work, {gnupgEnv}, kPassword + "\n");
         },
         [](const fs::path& restoredDir, const fs::path&) { return restoredDir / "restored"; }});

    const fs::path bigSrc = work / "source.bin";
    const fs::path tinySrc = work / "tiny.bin";
    // sizeMiB << 20 converts MiB to bytes: 512 becomes 536870912.
    writeSource(bigSrc, sizeMiB << 20);
    writeSource(tinySrc, 1);

    std::printf(
        "\n%llu MiB of incompressible data in %s (2 shared cores: figures are taken under load)\n",
        static_cast<unsigned long long>(sizeMiB), work.c_str());
    std::printf("%-12s %-7s %8s %8s %8s %9s %8s %9s %9s %9s %8s\n", "tool", "op", "wall s",
                "1-byte s", "net s", "net+sync", "MiB/s", "net cpu", "peak MiB", "1-byte pk",
                "pk/size");
    // One untimed lock and unlock first: what the first large runs pay alone
    // (page-cache warm-up, reclaim) is not charged to a tool.
    {
        const fs::path warm = work / "warm-up";
        const fs::path warmDir = work / "warm-up-restored";
        fs::create_directories(warmDir);
        // The warm-up uses the first tool, zant-nosync, on the large file, and its figures are
        // discarded.
        runMeasured(tools.front().lock(bigSrc, warm));
        // Gives the owner every permission, including execute, because the unlock runs the locked
        // file as a program.
        fs::permissions(warm, fs::perms::owner_all);
        runMeasured(tools.front().unlock(warm, warmDir));
        fs::remove(warm);
        fs::remove_all(warmDir);
    }
    int failures = 0;
    for (const auto& tool : tools) {
        // --only keeps tools whose name starts with the given text: "zant" picks both zant rows,
        // while "gpg" picks only gpg.
        if (!only.empty() && tool.name.rfind(only, 0) != 0)
            continue;
        // Indexed as results[which][op]: which 0 is the large file and 1 the one-byte file; op 0
        // is lock and 1 is unlock.
        Run results[2][2];
        const fs::path sources[2] = {bigSrc, tinySrc};
        for (int which = 0; which < 2; ++which) {
            const fs::path locked = work / (tool.name + "-locked-" + std::to_string(which));
            const fs::path restoredDir = work / (tool.name + "-restored-" + std::to_string(which));
            fs::create_directories(restoredDir);
            ::sync();  // no earlier run's dirty pages in this one's figures
            results[which][0].measured = runMeasured(tool.lock(sources[which], locked));
            // The fsync of the output is timed after the tool exits, and printRow adds it to net
            // only for tools that do not sync themselves.
            results[which][0].syncAfter = syncSeconds(locked);
            if (tool.name.rfind("zant", 0) == 0)
                fs::permissions(locked, fs::perms::owner_all);
            ::sync();
            results[which][1].measured = runMeasured(tool.unlock(locked, restoredDir));
            const fs::path restored = tool.restoredPath(restoredDir, sources[which]);
            results[which][1].syncAfter = syncSeconds(restored);
            // A restored file that differs counts as a failure, but the tool's rows are still
            // printed.
            const bool same = sameContents(restored, sources[which]);
            if (!same) {
                std::printf("%s: restored file differs from the source\n", tool.name.c_str());
                ++failures;
            }
            // Each pass removes its files before the next pass, so the folder holds at most one
            // locked and one restored copy at a time.
            fs::remove(locked);
            fs::remove_all(restoredDir);
        }
        printRow(tool.name, "lock", results[0][0], results[1][0], static_cast<double>(sizeMiB),
                 tool.syncsItself);
        printRow(tool.name, "unlock", results[0][1], results[1][1], static_cast<double>(sizeMiB),
                 tool.syncsItself);
        std::fflush(stdout);
    }

    // Stops the gpg-agent started under the private home before that folder is removed.
    runMeasured(child({"/usr/bin/gpgconf", "--kill", "gpg-agent"}, work, {gnupgEnv}));
    // Removal errors are collected in ec and otherwise ignored.
    std::error_code ec;
    // The big files first: the agent may still be leaving its socket folder.
    fs::remove(bigSrc, ec);
    fs::remove(tinySrc, ec);
    fs::remove_all(work, ec);
    std::printf(
        "\nnet = run on the large file less the same run on a one-byte file (start-up, key\n"
        "and password costs). net s: without the final sync (zant-nosync: fsync made a no-op;\n"
        "age and gpg do not sync). net+sync: zant as shipped (it fsyncs before the rename);\n"
        "age and gpg with an fsync of their output added. peak: the child's peak resident\n"
        "memory on the large and on the one-byte file (zant at the minimal hash cost, so\n"
        "nothing of it is the password hash). gpg runs with --compress-algo none.\n");
    // The exit status is 1 only if some restored file differed; a FAILED mark in a row does not
    // change it.
    return failures == 0 ? 0 : 1;
}
