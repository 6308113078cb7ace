// Locks through libZant.so, then runs the locked file itself on a terminal
// with no display, as a user without a desktop would.

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>

using namespace zanttest;
namespace fs = std::filesystem;

namespace {

// Texts the stub prints, matched against the captured terminal output.
const std::string kPrompt = "パスワードの入力: ";
const std::string kWrong = "パスワードが間違っています。";
const std::string kDamaged = "ファイルが壊れています。";

class LockedFileOnTerminal : public testing::Test {
protected:
    void SetUp() override {
        m_zant = loadZant();
        ASSERT_NE(m_zant, nullptr);
        // src holds the plain file, Code the locked file, and run is the folder the stub runs in,
        // so restored files land there.
        fs::create_directories(m_dir / "src");
        fs::create_directories(m_dir / "Code");
        fs::create_directories(m_dir / "run");
    }

    // Locks `plain` stored as `name` and returns the locked file's path.
    fs::path lock(const std::string& name, const Bytes& plain, const std::string& password) {
        writeFile(m_dir / "src" / name, plain);
        const fs::path out = m_dir / "Code" / "locked.exe";
        // Removing the old output first matters because without a QApplication Zant treats an
        // existing output as declined.
        fs::remove(out);
        EXPECT_EQ(m_zant(nullptr, (m_dir / "src" / name).c_str(), out.c_str(), password.c_str()),
                  0);
        return out;
    }

    TerminalRun typePassword(const fs::path& locked, const std::string& password,
                             std::vector<TerminalStep> more = {}) {
        // The first step waits for the prompt and types the password with a newline; `more`
        // appends later prompt and answer pairs.
        std::vector<TerminalStep> steps{{kPrompt, password + "\n"}};
        steps.insert(steps.end(), more.begin(), more.end());
        return runOnTerminal(locked, m_dir / "run", steps);
    }

    ZantFn m_zant = nullptr;
    TempDir m_dir{"e2e"};
};

}  // namespace

TEST_F(LockedFileOnTerminal, RightPasswordRestoresIdenticalBytes) {
    // The names cover ASCII, Japanese with a space, and no extension; seeding from the name's byte
    // length gives each one different data.
    for (const std::string name : {"plain.bin", "日本語の名前 1.txt", "noextension"}) {
        const Bytes plain = randomBytes(70001, static_cast<unsigned>(name.size()));
        const auto locked = lock(name, plain, "Kelvarro-鍵");
        const auto run = typePassword(locked, "Kelvarro-鍵");
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_NE(run.output.find("100/100"), std::string::npos) << run.output;
        // The typed password must not appear in the terminal output, so the stub has to turn echo
        // off.
        EXPECT_EQ(run.output.find("Kelvarro-鍵"), std::string::npos) << "echo must be off";
        EXPECT_EQ(readFile(m_dir / "run" / name), plain) << name;
        // Only the restored file may be present: no temporary file may remain in run.
        EXPECT_EQ(listFolder(m_dir / "run"), std::vector<std::string>{name});
        // Removed so the next name's listFolder check sees a single file.
        fs::remove(m_dir / "run" / name);
    }
}

TEST_F(LockedFileOnTerminal, WrongPasswordsRestoreNothing) {
    const auto locked = lock("a.txt", randomBytes(1000, 2), "Secret1");
    // Case changes, a prefix and an unrelated word must all fail.
    for (const char* typed : {"secret1", "SECRET1", "Secret", "nothing"}) {
        const auto run = typePassword(locked, typed);
        EXPECT_NE(run.exitStatus, 0) << typed;
        EXPECT_NE(run.output.find(kWrong), std::string::npos) << typed << ": " << run.output;
        EXPECT_TRUE(listFolder(m_dir / "run").empty()) << typed;
    }
}

TEST_F(LockedFileOnTerminal, OverwriteQuestion) {
    const Bytes plain = randomBytes(5000, 3);
    const auto locked = lock("a.txt", plain, "pass");
    const Bytes earlier = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* answer;
        bool replaced;
    } cases[] = {{"n\n", false}, {"y\n", true}};
    for (const auto& c : cases) {
        writeFile(m_dir / "run" / "a.txt", earlier);
        const auto run = typePassword(locked, "pass", {{"上書きしますか？", c.answer}});
        EXPECT_NE(run.output.find("a.txt\nこのファイルは既に存在します。"), std::string::npos)
            << run.output;
        // Declining ends the stub with a non-zero status.
        EXPECT_EQ(run.exitStatus == 0, c.replaced) << run.output;
        EXPECT_EQ(readFile(m_dir / "run" / "a.txt"), c.replaced ? plain : earlier);
        EXPECT_EQ(listFolder(m_dir / "run"), std::vector<std::string>{"a.txt"});
    }
}

TEST_F(LockedFileOnTerminal, DamagedLockedFilesWriteNothing) {
    const auto locked = lock("a.txt", randomBytes(9000, 4), "pass");
    const Bytes good = readFile(locked);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes flipped = good;
    // 4000 bytes before the end falls inside the last 9000 bytes, where the enciphered contents
    // lie.
    flipped[good.size() - 4000] ^= 0x01;
    Bytes appended = good;
    // One extra byte must also count as damage.
    appended.push_back('x');
    const Case cases[] = {
        {"flipped payload bit", flipped},
        {"appended byte", appended},
        {"cut file", Bytes(good.begin(), good.end() - 100)},
    };
    for (const auto& c : cases) {
        const fs::path damaged = m_dir / "Code" / "damaged.exe";
        writeFile(damaged, c.bytes);
        // The copy needs execute permission for the stub to run.
        fs::permissions(damaged, fs::perms::owner_all);
        const auto run = typePassword(damaged, "pass");
        EXPECT_NE(run.exitStatus, 0) << c.what;
        EXPECT_NE(run.output.find(kDamaged), std::string::npos) << c.what << ": " << run.output;
        EXPECT_TRUE(listFolder(m_dir / "run").empty()) << c.what;
    }
}

// The desktop path: the password window under a private X server, typed into
// with xdotool.
TEST_F(LockedFileOnTerminal, WindowModeRestoresUnderX) {
    if (access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xdotool not installed";
    VirtualDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb cannot start here";
    const Bytes plain = randomBytes(30000, 5);
    const auto locked = lock("窓.txt", plain, "pass");
    const std::vector<std::string> env = {"DISPLAY=" + display.name()};
    // Starts the stub without waiting; its pid is waited on after the keystrokes.
    const int stub = spawnProgram({locked.string()}, m_dir / "run", env);

    const fs::path here = m_dir / "run";
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return waitForExit(spawnProgram(args, here, env), 30000);
    };
    // --sync blocks until a visible FLTK window exists, so typing cannot start before the password
    // window is up.
    EXPECT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--class", "FLTK"}), 0);
    EXPECT_EQ(xdotool({"type", "--delay", "20", "pass"}), 0);
    EXPECT_EQ(xdotool({"key", "Return"}), 0);
    const int status = waitForExit(stub, 30000);
#if !defined(__SANITIZE_ADDRESS__)
    // Under the sanitizer X and fontconfig's lifetime caches count as leaks.
    EXPECT_EQ(status, 0) << "the window mode ends with 0";
#else
    (void)status;
#endif
    EXPECT_EQ(readFile(m_dir / "run" / "窓.txt"), plain);
}

// FLTK keeps what an edit removes in an undo buffer all its inputs share,
// and the input's own buffer holds the typed text: text typed and deleted,
// and text typed over, must be gone from the stub's memory once the password
// is taken. The overwrite question holds the stub still for a core dump.
TEST_F(LockedFileOnTerminal, WindowLeavesNoEditedPasswordTextInMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a core of a sanitized stub would hold the sanitizer's whole shadow memory";
#endif
    if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/gcore", X_OK) != 0)
        GTEST_SKIP() << "xdotool or gcore not installed";
    VirtualDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb cannot start here";
    const auto locked = lock("窓.txt", randomBytes(3000, 6), "pass");
    // An existing file makes the stub stop at the overwrite question after the password is
    // checked, keeping the process alive for gcore.
    writeFile(m_dir / "run" / "窓.txt", {'o', 'l', 'd'});
    const std::vector<std::string> env = {"DISPLAY=" + display.name()};
    const int stub = spawnProgram({locked.string()}, m_dir / "run", env);

    const fs::path here = m_dir / "run";
    auto run = [&](std::vector<std::string> args) {
        return waitForExit(spawnProgram(args, here, env), 30000);
    };
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return run(args);
    };
    EXPECT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--class", "FLTK"}), 0);
    // Eight BackSpaces remove exactly the eight letters of EDITMARK, leaving "pass"; the removed
    // text goes through FLTK's undo buffer.
    EXPECT_EQ(xdotool({"type", "--delay", "20", "passEDITMARK"}), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(xdotool({"key", "BackSpace"}), 0);
    // Select-all followed by typing replaces the text, so TYPEDOVERMARK is also removed by an
    // edit.
    EXPECT_EQ(xdotool({"key", "ctrl+a"}), 0);
    EXPECT_EQ(xdotool({"type", "--delay", "20", "TYPEDOVERMARK"}), 0);
    // Select all again and type the real password, leaving both markers only in memory that the
    // stub must have cleared.
    EXPECT_EQ(xdotool({"key", "ctrl+a"}), 0);
    EXPECT_EQ(xdotool({"type", "--delay", "20", "pass"}), 0);
    EXPECT_EQ(xdotool({"key", "Return"}), 0);
    ::usleep(2000 * 1000);  // the password is checked; the question waits

    const fs::path core = m_dir / "core";
    // gcore writes core.<pid>; exit status 0 means the dump was made.
    const bool dumped = run({"/usr/bin/gcore", "-o", core.string(), std::to_string(stub)}) == 0;
    ::kill(stub, SIGKILL);
    waitForExit(stub, 30000);
    if (!dumped)
        GTEST_SKIP() << "gcore cannot attach here";
    const fs::path dump = core.string() + "." + std::to_string(stub);
    const Bytes memory = readFile(dump);
    fs::remove(dump);
    ASSERT_FALSE(memory.empty());
    const std::string text(memory.begin(), memory.end());
    EXPECT_EQ(text.find("EDITMARK"), std::string::npos);
    EXPECT_EQ(text.find("TYPEDOVERMARK"), std::string::npos);
    // The stub was killed at the question, so the earlier file must remain unchanged.
    EXPECT_EQ(readFile(m_dir / "run" / "窓.txt"), (Bytes{'o', 'l', 'd'}));
}
