/*
 * Runs UnlockFlow end to end on locked files built inside each test: this test program's own ELF
 * image, read from /proc/self/exe, followed by the header and payload that zant::lockPayload
 * returns. FakeUi plays the user, answering the password and overwrite questions from its fields
 * and recording each overwrite question, error and progress step as a string, so tests compare
 * whole event sequences. Each test restores into the "out" subfolder of a folder named after the
 * process id, and outFiles lists it so a leftover temporary shows up. The onProgress and onFinish
 * hooks let a test inspect or change the folder while the flow is still running.
 */
#include "unlock_flow.h"

#include "elf_image.h"
#include "lock_format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>

using namespace sfxstub;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A scripted user that agrees to everything by default. Events read "overwrite <name>", an error's
// text with " (stop)" for the Stop icon, "start", each progress value, and "finish".
struct FakeUi : UnlockUi {
    bool answerPassword = true;
    std::string password;
    bool answerOverwrite = true;
    std::vector<std::string> events;
    std::function<void()> onFinish;  // runs as the progress window closes
    // Called with each progress value after it is recorded, while the flow is still restoring.
    std::function<void(int)> onProgress;

    // Appends the scripted password to the flow's string and returns answerPassword; false stands
    // for a refused prompt, which the flow reports as Cancelled.
    bool askPassword(std::string& out) override {
        out.append(password);
        return answerPassword;
    }
    bool askOverwrite(const std::string& name) override {
        events.push_back("overwrite " + name);
        return answerOverwrite;
    }
    // The suffix is how the tests tell the Stop icon from the others, as in
    // MissingOwnFileCannotBeVerified.
    void showError(const std::string& text, MessageIcon icon) override {
        events.push_back(text + (icon == MessageIcon::Stop ? " (stop)" : ""));
    }
    void progressStarted() override { events.push_back("start"); }
    void progressAdvanced(int value) override {
        events.push_back(std::to_string(value));
        if (onProgress)
            onProgress(value);
    }
    void progressFinished() override {
        events.push_back("finish");
        if (onFinish)
            onFinish();
    }
};

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

class UnlockFlowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zant::initCrypto());
        // The process id keeps parallel test processes apart; the remove_all clears whatever an
        // earlier run with the same id left.
        m_dir = fs::temp_directory_path() / ("sfxstub-flow-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "out");
        // This test binary is an ELF image, so it stands in for the stub; lock puts the header and
        // payload after its last byte.
        m_image = readFile("/proc/self/exe");
        m_plain.resize(10007);
        std::mt19937 rng(3);
        for (auto& b : m_plain)
            b = static_cast<std::uint8_t>(rng());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A locked file whose stub image is this test program.
    fs::path lock(const std::string& password, const std::string& storedName, const Bytes& plain) {
        zant::LockSecrets secrets;
        EXPECT_TRUE(zant::makeLockSecrets(password, {1, 8}, secrets));
        // lockPayload works on this copy, so plain stays as the bytes a restore must give back.
        Bytes payload = plain;
        std::tm now{};
        const auto header =
            zant::lockPayload(payload, secrets, storedName, m_image.size(), now, nullptr);
        EXPECT_TRUE(header);
        Bytes file = m_image;
        file.insert(file.end(), header->begin(), header->end());
        file.insert(file.end(), payload.begin(), payload.end());
        // Every call writes the same path, so a later lock replaces the earlier locked file;
        // TheRunningLockedFileIsNotReplaced relies on this name.
        const fs::path path = m_dir / "locked.exe";
        writeFile(path, file);
        return path;
    }

    UnlockFlow::Outcome run(FakeUi& ui, const fs::path& locked) {
        return UnlockFlow(ui, locked.string(), (m_dir / "out").string() + "/").run();
    }

    std::vector<std::string> outFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir / "out"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
    Bytes m_image;
    Bytes m_plain;
};

// The whole success sequence: the window opens, ten steps of ten percent, and it closes.
const std::vector<std::string> kProgress = {"start", "10", "20", "30", "40",  "50",
                                            "60",    "70", "80", "90", "100", "finish"};

}  // namespace

TEST_F(UnlockFlowTest, RightPasswordRestoresUnderTheStoredName) {
    // A non-ASCII password and stored name must round-trip byte for byte.
    const auto locked = lock("パスワード1", "報告書.txt", m_plain);
    FakeUi ui;
    ui.password = "パスワード1";
    EXPECT_EQ(run(ui, locked), UnlockFlow::Outcome::Restored);
    EXPECT_EQ(ui.events, kProgress);
    EXPECT_EQ(outFiles(), std::vector<std::string>{"報告書.txt"});
    EXPECT_EQ(readFile(m_dir / "out" / "報告書.txt"), m_plain);
}

TEST_F(UnlockFlowTest, PasswordProblemsRestoreNothing) {
    const auto locked = lock("Secret", "a.txt", m_plain);
    struct Case {
        const char* typed;
        bool ok;
        UnlockFlow::Outcome outcome;
        std::vector<std::string> events;
    } cases[] = {
        {"secret", true, UnlockFlow::Outcome::Failed, {"パスワードが間違っています。"}},
        {"SECRET", true, UnlockFlow::Outcome::Failed, {"パスワードが間違っています。"}},
        {"", true, UnlockFlow::Outcome::Failed, {"パスワードが間違っています。"}},
        {"Secret", false, UnlockFlow::Outcome::Cancelled, {}},
    };
    // Wrong case and an empty password fail with the wrong-password message alone and no progress;
    // refusing the prompt gives Cancelled with no event at all, not even an error.
    for (const auto& c : cases) {
        FakeUi ui;
        ui.password = c.typed;
        ui.answerPassword = c.ok;
        EXPECT_EQ(run(ui, locked), c.outcome) << c.typed;
        EXPECT_EQ(ui.events, c.events) << c.typed;
        EXPECT_TRUE(outFiles().empty()) << c.typed;
    }
}

TEST_F(UnlockFlowTest, TypedTextIsCutToOneHundredBytes) {
    const std::string password(100, 'p');
    const auto locked = lock(password, "a.txt", m_plain);
    FakeUi ui;
    // With 106 bytes typed the 100-byte password still matches, so everything past the hundredth
    // byte is dropped.
    ui.password = password + "beyond";
    EXPECT_EQ(run(ui, locked), UnlockFlow::Outcome::Restored);
}

TEST_F(UnlockFlowTest, OverwriteQuestion) {
    const auto locked = lock("pass", "a.txt", m_plain);
    const Bytes earlier = {'o', 'l', 'd'};
    // Declining first, then agreeing; the earlier file is written again before each pass, so both
    // passes start from the same folder.
    for (bool agree : {false, true}) {
        writeFile(m_dir / "out" / "a.txt", earlier);
        FakeUi ui;
        ui.password = "pass";
        ui.answerOverwrite = agree;
        EXPECT_EQ(run(ui, locked),
                  agree ? UnlockFlow::Outcome::Restored : UnlockFlow::Outcome::Cancelled);
        EXPECT_EQ(ui.events.front(), "overwrite a.txt");
        EXPECT_EQ(readFile(m_dir / "out" / "a.txt"), agree ? m_plain : earlier);
        EXPECT_EQ(outFiles(), std::vector<std::string>{"a.txt"});
    }
}

TEST_F(UnlockFlowTest, DamagedFilesWriteNothingAndKeepEarlierFile) {
    const auto locked = lock("pass", "a.txt", m_plain);
    const Bytes good = readFile(locked);
    // The payload starts 512 bytes after the image, right after the header, so the offsets below
    // land in the payload or the header as each case needs.
    const std::size_t payloadAt = m_image.size() + 512;
    struct Case {
        const char* what;
        Bytes bytes;
        bool progressShown;
    };
    std::vector<Case> cases;
    Bytes flipped = good;
    // Offset 5000 lies inside the 10007-byte payload; only this case gets past the checks made
    // before progress starts.
    flipped[payloadAt + 5000] ^= 0x10;
    cases.push_back({"flipped payload bit", flipped, true});
    Bytes appended = good;
    appended.push_back(0);
    cases.push_back({"appended byte", appended, false});
    cases.push_back({"cut file", Bytes(good.begin(), good.end() - 1), false});
    cases.push_back({"cut header", Bytes(good.begin(), good.begin() + payloadAt - 1), false});
    cases.push_back({"image only", m_image, false});
    Bytes badImage = good;
    badImage[0] = 0;
    cases.push_back({"not an ELF image", badImage, false});

    const Bytes earlier = {'k', 'e', 'e', 'p'};
    for (const auto& c : cases) {
        writeFile(locked, c.bytes);
        writeFile(m_dir / "out" / "a.txt", earlier);
        FakeUi ui;
        ui.password = "pass";
        EXPECT_EQ(run(ui, locked), UnlockFlow::Outcome::Failed) << c.what;
        ASSERT_FALSE(ui.events.empty());
        EXPECT_EQ(ui.events.back(), "ファイルが壊れています。") << c.what;
        // A lone error gives one event; more than two means the progress window opened.
        EXPECT_EQ(ui.events.size() > 2, c.progressShown) << c.what;
        // Whatever the damage, the earlier file at the stored name survives and no temporary stays
        // beside it.
        EXPECT_EQ(readFile(m_dir / "out" / "a.txt"), earlier) << c.what;
        EXPECT_EQ(outFiles(), std::vector<std::string>{"a.txt"}) << c.what;
    }
}

TEST_F(UnlockFlowTest, StoredNameCannotLeaveTheFolder) {
    // Only the last component of the stored path is used, so the file lands in out and nothing
    // appears beside out.
    const auto locked = lock("pass", "../../escape.txt", m_plain);
    FakeUi ui;
    ui.password = "pass";
    EXPECT_EQ(run(ui, locked), UnlockFlow::Outcome::Restored);
    EXPECT_EQ(outFiles(), std::vector<std::string>{"escape.txt"});
    EXPECT_FALSE(fs::exists(m_dir / "escape.txt"));

    // Names with no usable last component are treated as a damaged file, with that error as the
    // only event.
    for (const char* bad : {"..", "dir/", "."}) {
        const auto lockedBad = lock("pass", bad, m_plain);
        FakeUi badUi;
        badUi.password = "pass";
        EXPECT_EQ(run(badUi, lockedBad), UnlockFlow::Outcome::Failed) << bad;
        EXPECT_EQ(badUi.events, std::vector<std::string>{"ファイルが壊れています。"}) << bad;
    }
}

TEST_F(UnlockFlowTest, MissingOwnFileCannotBeVerified) {
    FakeUi ui;
    ui.password = "pass";
    // A locked file that cannot be opened is reported with the Stop icon and no progress.
    EXPECT_EQ(run(ui, m_dir / "missing.exe"), UnlockFlow::Outcome::Failed);
    EXPECT_EQ(ui.events, std::vector<std::string>{"パスワードを認証出来ません。 (stop)"});
}

// Something other than a regular file at the locked file's path is refused
// before a byte is read; a FIFO does not hold the flow waiting for a writer.
TEST_F(UnlockFlowTest, ANonRegularFileIsRefusedWithoutWaiting) {
    const fs::path fifo = m_dir / "fifo.exe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(m_dir / "folder.exe");
    for (const fs::path& path : {fifo, m_dir / "folder.exe", fs::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        FakeUi ui;
        ui.password = "pass";
        // Runs on another thread so a flow stuck opening the FIFO cannot hang the test; thirty
        // seconds is the limit.
        auto outcome = std::async(std::launch::async, [&] { return run(ui, path); });
        if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // A writer lets a blocked open go, so the test ends either way.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            outcome.wait();
            if (writer >= 0)
                ::close(writer);
            ADD_FAILURE() << "the flow waited on the path";
            continue;
        }
        // A FIFO, a folder and a device get the cannot-verify message without the Stop icon that a
        // missing file gets.
        EXPECT_EQ(outcome.get(), UnlockFlow::Outcome::Failed);
        EXPECT_EQ(ui.events, std::vector<std::string>{"パスワードを認証出来ません。"});
        EXPECT_TRUE(outFiles().empty());
    }
}

TEST_F(UnlockFlowTest, TheRunningLockedFileIsNotReplaced) {
    // The stored name is the locked file's own name, restored beside it.
    const auto locked = lock("pass", "locked.exe", m_plain);
    const Bytes before = readFile(locked);
    FakeUi ui;
    ui.password = "pass";
    // The output folder is the locked file's own folder, so the restored name collides with the
    // running locked file itself.
    EXPECT_EQ(UnlockFlow(ui, locked.string(), m_dir.string() + "/").run(),
              UnlockFlow::Outcome::Failed);
    // The user is asked and agrees, yet creating the file fails and the locked file keeps every
    // byte.
    EXPECT_EQ(ui.events,
              (std::vector<std::string>{"overwrite locked.exe", "ファイルが作成できません。"}));
    EXPECT_EQ(readFile(locked), before);
}

// With nothing at the name when the flow looked, no question is asked; a
// file that appears there before the rename is kept, the temporary goes and
// the user is told.
TEST_F(UnlockFlowTest, FileAppearingBeforeTheRenameIsKept) {
    const auto locked = lock("pass", "a.txt", m_plain);
    const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    FakeUi ui;
    ui.password = "pass";
    // Writes a rival file as the progress window closes, after the existence check found nothing
    // and so asked nothing.
    ui.onFinish = [&] { writeFile(m_dir / "out" / "a.txt", theirs); };
    EXPECT_EQ(run(ui, locked), UnlockFlow::Outcome::Failed);
    ASSERT_FALSE(ui.events.empty());
    EXPECT_EQ(ui.events.front(), "start");
    // The flow ends Failed with kAppeared as the last event, and the rival file stays whole.
    EXPECT_EQ(ui.events.back(), texts::kAppeared);
    EXPECT_EQ(readFile(m_dir / "out" / "a.txt"), theirs);
    EXPECT_EQ(outFiles(), std::vector<std::string>{"a.txt"});

    // After agreeing to overwrite, the file there is replaced as asked.
    FakeUi agreed;
    agreed.password = "pass";
    // The first run left a.txt, so this flow asks, the default answer agrees, and the file written
    // at finish is replaced as well.
    agreed.onFinish = [&] { writeFile(m_dir / "out" / "a.txt", theirs); };
    EXPECT_EQ(run(agreed, locked), UnlockFlow::Outcome::Restored);
    EXPECT_EQ(readFile(m_dir / "out" / "a.txt"), m_plain);
    EXPECT_EQ(outFiles(), std::vector<std::string>{"a.txt"});
}

namespace {

// The bytes this process holds in files below `folder`, named or not (an
// unnamed file shows in /proc as "<folder>/#<inode> (deleted)").
std::uintmax_t bytesOpenBelow(const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    std::uintmax_t bytes = 0;
    // Each /proc/self/fd entry links to the open file; stat through it reaches the file even once
    // it is deleted, so its size still counts.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(fd.path(), error);
        struct stat st;
        if (!error && target.string().rfind(prefix, 0) == 0 && ::stat(fd.path().c_str(), &st) == 0)
            bytes += static_cast<std::uintmax_t>(st.st_size);
    }
    return bytes;
}

}  // namespace

// The unlock's ten steps come as the restored bytes reach the output file,
// not all at the end; meanwhile the file has no name in the folder.
TEST_F(UnlockFlowTest, ProgressFollowsTheBytesRestored) {
    // Two sizes one byte apart, each with its own seeded content.
    for (std::size_t size : {std::size_t(6u << 20), std::size_t((6u << 20) + 1)}) {
        SCOPED_TRACE(size);
        Bytes plain(size);
        std::mt19937 rng(static_cast<unsigned>(size));
        for (auto& b : plain)
            b = static_cast<std::uint8_t>(rng());
        const auto locked = lock("pass", "big.bin", plain);
        FakeUi ui;
        ui.password = "pass";
        std::vector<std::pair<int, std::uintmax_t>> seen;
        // At each step no name may be visible in out yet, and the bytes held open below it are
        // recorded with the step.
        ui.onProgress = [&](int value) {
            EXPECT_TRUE(outFiles().empty()) << value;
            seen.emplace_back(value, bytesOpenBelow(m_dir / "out"));
        };
        EXPECT_EQ(run(ui, locked), UnlockFlow::Outcome::Restored);
        ASSERT_EQ(seen.size(), 10u);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const auto [value, written] = seen[i];
            EXPECT_EQ(value, 10 * int(i + 1));
            // At each step at least that percentage is written: for 6 MiB, 6291456 bytes, step 10
            // needs 629146 bytes or more.
            EXPECT_GE(written * 100, size * std::uintmax_t(value)) << value;
            if (value <= 80) {  // the last piece may carry more than one step
                EXPECT_LT(written, size) << value;
            }
        }
        EXPECT_EQ(readFile(m_dir / "out" / "big.bin"), plain);
        // Removed so the next size's onProgress check finds out empty.
        fs::remove(m_dir / "out" / "big.bin");
    }
}

// Files the in-memory writer made (the fuzz seeds, most of them locked
// before the streaming writer existed, password "fuzz") still open.
TEST_F(UnlockFlowTest, FilesLockedByTheEarlierWriterOpen) {
    // Each seed is first unlocked in memory, from the image end elfImageEnd finds, to get the
    // expected plain text, and then restored by the flow.
    const fs::path seeds = fs::path(KELVARRO_SOURCE_DIR) / "fuzz/corpus/stub_unlock";
    int opened = 0;
    for (const auto& seed : fs::directory_iterator(seeds)) {
        SCOPED_TRACE(seed.path().filename().string());
        const Bytes file = readFile(seed.path());
        Bytes expected;
        const auto end = zant::elfImageEnd(file);
        ASSERT_TRUE(end.has_value());
        ASSERT_EQ(zant::unlockInMemory(file, *end, "fuzz", expected), zant::UnlockStatus::Restored);
        const fs::path locked = m_dir / "seed.exe";
        writeFile(locked, file);
        FakeUi ui;
        ui.password = "fuzz";
        EXPECT_EQ(run(ui, locked), UnlockFlow::Outcome::Restored);
        const auto names = outFiles();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(readFile(m_dir / "out" / names[0]), expected);
        fs::remove(m_dir / "out" / names[0]);
        ++opened;
    }
    // The test fails if fewer than four seeds were opened, so a thinned corpus does not pass
    // unnoticed.
    EXPECT_GE(opened, 4);
}
