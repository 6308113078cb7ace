// Failing writes: each operation runs in a child with the fault shim
// preloaded, failing its n-th write or rename inside the output folder, for
// n = 1, 2, ... until a run meets no fault. Every failed run must say so,
// leave the earlier output byte for byte and leave no temporary file; the
// run without a fault must succeed.
#include "builders.h"
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>

using namespace hostile;

namespace {

// Written at each output path before a run. A run that fails must leave it exactly as written.
const Bytes kEarlier = bytesOf("the earlier file, which a failed run must keep\n");
// basn2c08.png from this folder is the input of every image conversion.
const fs::path kPngSuite = fs::path(KELVARRO_TESTDATA_DIR) / "pngsuite";
// Far above the writes any of these small operations makes.
constexpr int kMostFaults = 400;

// One operation under test, given as callbacks. injectFaults calls prepare, then run, for every
// fault number, and calls checkSuccess only on the run that met no fault.
struct Operation {
    // Writes the inputs into `dir`, and kEarlier at every output path.
    std::function<void(const fs::path& dir)> prepare;
    // The folder the operation writes into, relative to `dir`.
    std::string outputFolder;
    // Runs the operation with `env` added; true when it reported success.
    std::function<bool(const fs::path& dir, const std::vector<std::string>& env, std::string& log)>
        run;
    // Checks the outputs of a successful run.
    std::function<void(const fs::path& dir)> checkSuccess;
};

// Every file below `folder` with its bytes.
std::map<std::string, Bytes> snapshot(const fs::path& folder) {
    // Keyed by path relative to folder. A directory maps to a single '/' byte, so one that appears
    // or vanishes also changes the snapshot.
    std::map<std::string, Bytes> files;
    for (const auto& name : listTree(folder))
        files[name] = fs::is_directory(folder / name) ? Bytes{'/'} : readFile(folder / name);
    return files;
}

// Runs `op` once per fault until a run meets none; returns how many faults
// were injected.
int injectFaults(const Operation& op,
                 const std::function<bool(const std::string&, const Bytes&)>& acceptable = {}) {
    // For n = 1, 2, … a fresh folder is prepared and the child fails its n-th counted call. The
    // report file exists only when the shim actually failed a call. The first run without it
    // therefore made fewer than n counted calls; that run must succeed and pass checkSuccess, and
    // the loop ends.
    int n = 1;
    std::map<std::string, int> calls;
    for (; n <= kMostFaults; ++n) {
        SCOPED_TRACE("fault at write or rename " + std::to_string(n));
        TempDir work, side;
        // Canonical, so the scope string matches the resolved paths the shim reads back through
        // /proc/self/fd.
        const fs::path dir = fs::canonical(work.path());
        op.prepare(dir);
        const auto before = snapshot(dir / op.outputFolder);
        // The report sits in a separate temporary folder, outside the scope, so writing it is
        // never counted and never shows in a snapshot.
        const fs::path report = side / "report";
        const std::vector<std::string> env = {
            "LD_PRELOAD=" HOSTILE_SHIM,
            "KELVARRO_FAULT_AT=" + std::to_string(n),
            "KELVARRO_FAULT_REPORT=" + report.string(),
            "KELVARRO_FAULT_SCOPE=" + (dir / op.outputFolder).string(),
        };
        std::string log;
        const bool succeeded = op.run(dir, env, log);
        const bool faulted = fs::exists(report);
        if (!faulted) {
            EXPECT_TRUE(succeeded) << "no fault met, yet the run failed\n" << log;
            if (succeeded)
                op.checkSuccess(dir);
            break;
        }
        // The shim appends the call name and a newline. Only one call number matches, so the file
        // holds one line, which is stripped of its newline here.
        const std::string call = [&] {
            const Bytes r = readFile(report);
            return std::string(r.begin(), r.end() - (r.empty() ? 0 : 1));
        }();
        ++calls[call];
        EXPECT_FALSE(succeeded) << "a failed " << call << " was reported as success\n" << log;
        const auto after = snapshot(dir / op.outputFolder);
        // With acceptable, each file after the run must equal its earlier bytes or be accepted by
        // the callback. Without it, the folder must match the snapshot exactly, which also rules
        // out leftover temporary files.
        if (acceptable) {
            // Files other than the one in hand may legitimately be complete.
            for (const auto& [name, bytes] : after) {
                const auto earlier = before.find(name);
                const bool kept = earlier != before.end() && earlier->second == bytes;
                EXPECT_TRUE(kept || acceptable(name, bytes)) << name << " after a failed " << call;
            }
        } else {
            EXPECT_EQ(after, before) << "after a failed " << call << ":\n"
                                     << joined(listTree(dir / op.outputFolder));
        }
        // The first failing fault number ends the loop, so one broken path is not reported again
        // across hundreds of runs.
        if (testing::Test::HasFailure())
            break;
    }
    // n exceeds kMostFaults only when every run up to 400 met a fault.
    EXPECT_LE(n, kMostFaults) << "the operation never ran through";
    // What was failed, for the record of the run.
    std::string failed;
    for (const auto& [call, count] : calls)
        failed += " " + call + " x" + std::to_string(count);
    std::cout << "[ faults   ] " << testing::UnitTest::GetInstance()->current_test_info()->name()
              << ":" << failed << "\n";
    // Counts the runs that met a fault: if run 5 is the first without one, 4 is returned.
    return n - 1;
}

ChildOptions optionsWith(const std::vector<std::string>& env) {
    ChildOptions options;
    options.env = env;
    options.timeoutMs = 60000;
    return options;
}

// A nonzero exit is the operation reporting failure. A crash, a hang or exit status 2 also fails
// the test.
bool helperRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::string& log) {
    const ChildRun run = runHelper(args, optionsWith(env));
    log = run.output;
    EXPECT_TRUE(run.exited) << (run.timedOut ? "hung" : "crashed") << "\n" << run.output;
    EXPECT_NE(run.exitStatus, 2) << run.output;
    return run.exited && run.exitStatus == 0;
}

// The file must be strictly longer than the prefix, so a file holding only the magic bytes does
// not pass.
bool startsWith(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Two channels of 16 bits make 4 bytes per frame, so the data is 4 × 44100 × 2 = 352800 bytes.
Bytes waveFile() {
    return riffWave({{"fmt ", pcmFormat(2, 44100, 16)}, {"data", pcmSilence(4 * 44100 * 2)}})
        .bytes;  // two seconds
}

// Byte i is the low byte of 13i + 1. Because 13 is odd, the values run through all 256 before
// repeating.
Bytes plainSecret() {
    Bytes b(20000);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return b;
}

}  // namespace

// The same PNG is converted to each format in turn, each with its own fault sweep. Success needs
// the format's leading bytes and out.<ext> as the only file in Graphic.
TEST(FaultInjection, ConvertingImages) {
    struct Format {
        const char* name;
        Bytes magic;
    };
    const Format formats[] = {
        {"png", {0x89, 'P', 'N', 'G'}},
        {"jpg", {0xFF, 0xD8, 0xFF}},
        {"bmp", {'B', 'M'}},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string out = std::string("Graphic/out.") + f.name;
        Operation op;
        op.outputFolder = "Graphic";
        // These lambdas capture f and out by reference, and they are used only inside this
        // iteration's injectFaults call.
        op.prepare = [&](const fs::path& dir) {
            fs::create_directories(dir / "Graphic");
            writeFile(dir / out, kEarlier);
        };
        op.run = [&](const fs::path& dir, const auto& env, std::string& log) {
            return helperRun(
                {"convert", f.name, (kPngSuite / "basn2c08.png").string(), (dir / out).string()},
                env, log);
        };
        op.checkSuccess = [&](const fs::path& dir) {
            EXPECT_TRUE(startsWith(readFile(dir / out), f.magic));
            EXPECT_EQ(listTree(dir / "Graphic"),
                      std::vector<std::string>{fs::path(out).filename().string()});
        };
        // At least one fault must be met, which shows the conversion does write into Graphic.
        EXPECT_GT(injectFaults(op), 0);
    }
}

TEST(FaultInjection, EncodingWma) {
    Operation op;
    op.outputFolder = "Music";
    op.prepare = [](const fs::path& dir) {
        fs::create_directories(dir / "Music");
        writeFile(dir / "in.wav", waveFile());
        writeFile(dir / "Music/out.wma", kEarlier);
    };
    op.run = [](const fs::path& dir, const auto& env, std::string& log) {
        return helperRun({"wma", (dir / "in.wav").string(), (dir / "Music/out.wma").string()}, env,
                         log);
    };
    op.checkSuccess = [](const fs::path& dir) {
        // An ASF file begins with its header object's GUID.
        EXPECT_TRUE(startsWith(readFile(dir / "Music/out.wma"), {0x30, 0x26, 0xB2, 0x75}));
        // Music must hold only out.wma, so any leftover temporary file shows here.
        EXPECT_EQ(listTree(dir / "Music"), std::vector<std::string>{"out.wma"});
    };
    EXPECT_GT(injectFaults(op), 0);
}

// Zips a 30000-byte run of one letter and 20000 patterned bytes into out.zip. Success needs the
// local header signature at the start and no other file in Compress.
TEST(FaultInjection, Archiving) {
    Operation op;
    op.outputFolder = "Compress";
    op.prepare = [](const fs::path& dir) {
        fs::create_directories(dir / "Compress");
        fs::create_directories(dir / "src");
        writeFile(dir / "src/a.txt", bytesOf(std::string(30000, 'a')));
        writeFile(dir / "src/b.bin", plainSecret());
        writeFile(dir / "Com.lst", bytesOf("a.txt\nb.bin\n"));
        writeFile(dir / "Compress/out.zip", kEarlier);
    };
    op.run = [](const fs::path& dir, const auto& env, std::string& log) {
        // The whole command line goes to the helper as one argument, with quoted paths and the
        // list file named after @.
        const std::string line = "-r -9 \"" + (dir / "Compress/out.zip").string() + "\" \"" +
                                 (dir / "src").string() + "/\" @" + (dir / "Com.lst").string();
        return helperRun({"zip", line}, env, log);
    };
    op.checkSuccess = [](const fs::path& dir) {
        EXPECT_TRUE(startsWith(readFile(dir / "Compress/out.zip"), {'P', 'K', 3, 4}));
        EXPECT_EQ(listTree(dir / "Compress"), std::vector<std::string>{"out.zip"});
    };
    EXPECT_GT(injectFaults(op), 0);
}

// The archive is built once by zipArchive, with one entry deflated and one stored under sub. It is
// unpacked over earlier copies of both files.
TEST(FaultInjection, Unpacking) {
    const std::vector<ZipEntry> entries = {{"a.txt", bytesOf(std::string(30000, 'a')), true},
                                           {"sub/b.bin", plainSecret(), false}};
    const Bytes archive = zipArchive(entries).bytes;
    Operation op;
    op.outputFolder = "dest";
    op.prepare = [&](const fs::path& dir) {
        fs::create_directories(dir / "dest/sub");
        writeFile(dir / "in.zip", archive);
        writeFile(dir / "dest/a.txt", kEarlier);
        writeFile(dir / "dest/sub/b.bin", kEarlier);
    };
    op.run = [](const fs::path& dir, const auto& env, std::string& log) {
        return helperRun({"unzip", (dir / "in.zip").string(), (dir / "dest").string()}, env, log);
    };
    op.checkSuccess = [&](const fs::path& dir) {
        for (const auto& e : entries)
            EXPECT_EQ(readFile(dir / "dest" / e.name), e.data) << e.name;
        // The listing includes the sub directory itself as an entry.
        EXPECT_EQ(listTree(dir / "dest"), (std::vector<std::string>{"a.txt", "sub", "sub/b.bin"}));
    };
    // Entries are written one by one: those finished before the fault stay.
    const auto complete = [&](const std::string& name, const Bytes& bytes) {
        // Accepts a file only when both its name and its bytes equal one entry, so a partly
        // written entry is still rejected.
        for (const auto& e : entries)
            if (e.name == name && e.data == bytes)
                return true;
        return false;
    };
    EXPECT_GT(injectFaults(op, complete), 0);
}

// Locks secret.txt into Code/secret.exe. A successful run must leave an ELF file there and nothing
// else.
TEST(FaultInjection, Locking) {
    Operation op;
    op.outputFolder = "Code";
    op.prepare = [](const fs::path& dir) {
        fs::create_directories(dir / "Code");
        writeFile(dir / "secret.txt", plainSecret());
        writeFile(dir / "Code/secret.exe", kEarlier);
    };
    op.run = [](const fs::path& dir, const auto& env, std::string& log) {
        return helperRun(
            {"lock", (dir / "secret.txt").string(), (dir / "Code/secret.exe").string()}, env, log);
    };
    op.checkSuccess = [](const fs::path& dir) {
        EXPECT_TRUE(startsWith(readFile(dir / "Code/secret.exe"), {0x7F, 'E', 'L', 'F'}));
        EXPECT_EQ(listTree(dir / "Code"), std::vector<std::string>{"secret.exe"});
    };
    EXPECT_GT(injectFaults(op), 0);
}

// The locked file is made once, without the shim. Each fault run starts from a copy of it, made
// executable for the owner.
TEST(FaultInjection, Unlocking) {
    TempDir made;
    writeFile(made / "secret.txt", plainSecret());
    const ChildRun lock =
        runHelper({"lock", (made / "secret.txt").string(), (made / "secret.exe").string()});
    ASSERT_EQ(lock.exitStatus, 0) << lock.output;
    const Bytes locked = readFile(made / "secret.exe");
    Operation op;
    op.outputFolder = "run";
    op.prepare = [&](const fs::path& dir) {
        fs::create_directories(dir / "run");
        writeFile(dir / "secret.exe", locked);
        fs::permissions(dir / "secret.exe", fs::perms::owner_all);
        writeFile(dir / "run/secret.txt", kEarlier);
    };
    op.run = [](const fs::path& dir, const auto& env, std::string& log) {
        // Runs the locked file on a terminal inside run, with the shim settings in env. It answers
        // the first prompt with the helper password and the second with y.
        const ChildRun run =
            runOnTerminal(dir / "secret.exe", dir / "run",
                          {{"パスワードの入力: ", std::string(kHelperPassword) + "\n"},
                           {"上書きしますか？", "y\n"}},
                          env);
        log = run.output;
        EXPECT_TRUE(run.exited) << (run.timedOut ? "hung" : "crashed") << "\n" << run.output;
        // A failing run must print the given message rather than fail silently.
        if (run.exitStatus != 0) {
            EXPECT_NE(run.output.find("ファイルが作成できません。"), std::string::npos)
                << run.output;
        }
        return run.exited && run.exitStatus == 0;
    };
    op.checkSuccess = [](const fs::path& dir) {
        // Success means the secret was restored byte for byte over the earlier file, with nothing
        // else left in run.
        EXPECT_EQ(readFile(dir / "run/secret.txt"), plainSecret());
        EXPECT_EQ(listTree(dir / "run"), std::vector<std::string>{"secret.txt"});
    };
    EXPECT_GT(injectFaults(op), 0);
}
