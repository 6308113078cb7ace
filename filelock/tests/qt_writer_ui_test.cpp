// The writer's overwrite question and progress window, driven the way a
// user would answer them.

#include "qt_writer_ui.h"
#include "lock_request.h"
#include "progress_dialog.h"
#include "test_support.h"
#include "unlock_request.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

using namespace zanttest;
namespace fs = std::filesystem;

// Fontconfig keeps its caches for the life of the process by design; that is
// not ours to report.
extern "C" const char* __lsan_default_suppressions() {
    // Returning this list from the LeakSanitizer hook makes it ignore every leak reported inside
    // libfontconfig, for the whole test binary.
    return "leak:libfontconfig\n";
}

namespace {

// Snapshot of the modal question box, taken by the watcher just before it clicks an answer, so a
// test can check the text, title, icon, parent and buttons after the box has closed.
struct SeenQuestion {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    QMessageBox::StandardButtons buttons;
};

// Fixture that plays the user. It keeps one QApplication for the suite and a shown owner widget,
// and runs a zero-interval timer that answers every modal QMessageBox with m_answer and records
// what each visible ProgressDialog shows.
class QtWriterUiTest : public testing::Test {
protected:
    // QApplication keeps the argc reference and argv pointers for its whole lifetime, so they are
    // statics that outlive this function, not locals.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "zant_tests";
        static char* argv[] = {name, nullptr};
        s_app = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { s_app.reset(); }
    static inline std::unique_ptr<QApplication> s_app;

    // Each test gets the same inputs: a 20000-byte random plain file, an empty file, a folder to
    // pass as a source, and the Code output folder.
    void SetUp() override {
        m_stub = readFile("/proc/self/exe");  // any whole ELF image serves as the stub
        m_plain = randomBytes(20000, 9);
        writeFile(m_dir / "a.txt", m_plain);
        writeFile(m_dir / "empty.txt", {});
        fs::create_directories(m_dir / "folder");
        fs::create_directories(m_dir / "Code");
        // The owner is shown so it can be the parent of the question and progress windows that the
        // tests compare with &m_owner.
        m_owner.show();

        // Answers the overwrite question and notes what the progress window shows.
        m_watcher.setInterval(0);
        // With interval 0 the timeout fires whenever the event loop is idle, including inside the
        // modal loops that lockFile's dialogs run, so answers arrive while the call is still
        // blocked.
        QObject::connect(&m_watcher, &QTimer::timeout, [this] {
            // Only a box that is the active modal widget is answered, and m_answer must be among
            // its standard buttons for button() to find the one to click.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_question = SeenQuestion{box->text(), box->windowTitle(), box->icon(),
                                          box->parentWidget(), box->standardButtons()};
                box->button(m_answer)->click();
            }
            // Every visible ProgressDialog among the top-level widgets is inspected; its parent,
            // title and bar name are kept as last seen.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* progress = dynamic_cast<zant::ProgressDialog*>(w);
                if (!progress || !progress->isVisible())
                    continue;
                m_progressParent = progress->parentWidget();
                m_progressTitle = progress->windowTitle();
                if (auto* bar = progress->findChild<QProgressBar*>())
                    m_progressName = bar->accessibleName();
                // A label is appended only when it differs from the last one, so m_labels holds
                // each step once and in order, even though the timer fires many times per step.
                if (m_labels.isEmpty() || m_labels.back() != progress->labelText())
                    m_labels.push_back(progress->labelText());
                // Reaching m_stopAt clicks the child button whose object name is "StopButton", as
                // a user pressing it would.
                if (progress->labelText() == m_stopAt) {
                    if (auto* stop = progress->findChild<QPushButton*>("StopButton"))
                        stop->click();
                }
            }
        });
        m_watcher.start();
    }

    // One lock through a QtWriterUi parented to m_owner with the fixed password "pass"; the UI
    // object lives only for this call and the result is lockFile's code.
    std::int32_t lock(const std::string& source, const std::string& output) {
        zant::QtWriterUi ui(&m_owner);
        return zant::lockFile(ui, source.c_str(), output.c_str(), "pass", m_stub);
    }

    std::string at(const std::string& name) const { return (m_dir / name).string(); }

    TempDir m_dir{"qtui"};
    Bytes m_stub;
    Bytes m_plain;
    QWidget m_owner;
    QTimer m_watcher;
    // Ok by default, so tests that set no answer accept the overwrite question.
    QMessageBox::StandardButton m_answer = QMessageBox::Ok;
    std::optional<SeenQuestion> m_question;
    QStringList m_labels;
    QWidget* m_progressParent = nullptr;
    QString m_progressTitle;
    QString m_progressName;
    QString m_stopAt;  // the label at which the user presses 中止
};

}  // namespace

// An existing output makes the writer ask first; Cancel must give 3, keep the earlier bytes and
// never open a progress window.
TEST_F(QtWriterUiTest, CancelInTheQuestionKeepsTheExistingFile) {
    const Bytes earlier = {'o', 'l', 'd'};
    writeFile(m_dir / "Code/a.exe", earlier);
    m_answer = QMessageBox::Cancel;
    EXPECT_EQ(lock(at("a.txt"), at("Code/a.exe")), 3);
    ASSERT_TRUE(m_question);
    // The question text is the output path, one newline, then the fixed sentence.
    EXPECT_EQ(m_question->text,
              QString::fromStdString(at("Code/a.exe")) +
                  QStringLiteral("\nこのファイルは既に存在します。上書きしますか？"));
    EXPECT_EQ(m_question->title, QStringLiteral("確認"));
    EXPECT_EQ(m_question->icon, QMessageBox::Information);
    EXPECT_EQ(m_question->parent, &m_owner);
    EXPECT_EQ(m_question->buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(readFile(m_dir / "Code/a.exe"), earlier);
    EXPECT_TRUE(m_labels.isEmpty()) << "no progress window after Cancel";
}

// Accepting the question replaces the old three bytes and shows eleven labels in steps of ten.
TEST_F(QtWriterUiTest, OkReplacesBehindAProgressWindowOfTenSteps) {
    writeFile(m_dir / "Code/a.exe", {'o', 'l', 'd'});
    EXPECT_EQ(lock(at("a.txt"), at("Code/a.exe")), 0);
    EXPECT_TRUE(m_question);
    // Output size is stub + 512 + plain bytes: with the 20000-byte input, stub size + 20512.
    EXPECT_EQ(readFile(m_dir / "Code/a.exe").size(), m_stub.size() + 512 + m_plain.size());
    const QStringList expected = {"0/100",  "10/100", "20/100", "30/100", "40/100", "50/100",
                                  "60/100", "70/100", "80/100", "90/100", "100/100"};
    EXPECT_EQ(m_labels, expected);
    EXPECT_EQ(m_progressParent, &m_owner);
    EXPECT_EQ(m_progressTitle, QStringLiteral("ファイルを暗号化中・・・"));
    EXPECT_EQ(m_progressName, QStringLiteral("暗号化の進行状況")) << "what a screen reader says";
    // Once lockFile returns, no ProgressDialog may still be visible.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(dynamic_cast<zant::ProgressDialog*>(w) && w->isVisible())
            << "window left open";
}

// The empty source must give 10 and the folder 12; either way the earlier file stays and Code
// lists only out.exe, so no temporary is left beside it.
TEST_F(QtWriterUiTest, RunFailuresAfterOkKeepTheEarlierFile) {
    const Bytes earlier = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* source;
        int expected;
    } cases[] = {{"empty.txt", 10}, {"folder", 12}};
    for (const auto& c : cases) {
        writeFile(m_dir / "Code/out.exe", earlier);
        EXPECT_EQ(lock(at(c.source), at("Code/out.exe")), c.expected) << c.source;
        EXPECT_EQ(readFile(m_dir / "Code/out.exe"), earlier) << c.source;
        EXPECT_EQ(listFolder(m_dir / "Code"), std::vector<std::string>{"out.exe"}) << c.source;
    }
}

// A stub image one byte short gives 9 and leaves the existing output as it was.
TEST_F(QtWriterUiTest, BrokenStubImageIsCodeNine) {
    writeFile(m_dir / "Code/out.exe", {'k'});
    m_stub.resize(m_stub.size() - 1);
    EXPECT_EQ(lock(at("a.txt"), at("Code/out.exe")), 9);
    EXPECT_EQ(readFile(m_dir / "Code/out.exe"), Bytes{'k'});
    fs::remove(m_dir / "Code/out.exe");
    // With nothing at the output path, the same broken stub gives 11.
    EXPECT_EQ(lock(at("a.txt"), at("Code/out.exe")), 11) << "no file afterwards is 11";
}

TEST_F(QtWriterUiTest, StopInTheProgressWindowKeepsTheEarlierFileAndLeavesNothing) {
    // Twelve pieces, so the run is still writing when the window shows 10/100.
    writeFile(m_dir / "big.bin", randomBytes(3u << 20, 4));
    const Bytes earlier = {'o', 'l', 'd'};
    writeFile(m_dir / "Code/big.exe", earlier);
    // Stop is clicked when the window first shows 10/100, while pieces are still being written.
    m_stopAt = QStringLiteral("10/100");
    EXPECT_EQ(lock(at("big.bin"), at("Code/big.exe")), zant::kStopped);
    // A stopped run keeps the earlier bytes, and only big.exe is listed, so its temporary was
    // removed.
    EXPECT_EQ(readFile(m_dir / "Code/big.exe"), earlier);
    EXPECT_EQ(listFolder(m_dir / "Code"), std::vector<std::string>{"big.exe"});
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(dynamic_cast<zant::ProgressDialog*>(w) && w->isVisible())
            << "window left open";
}

// The headless UI has no window; its stop check alone ends the run, and Code stays empty because
// no earlier output exists here.
TEST_F(QtWriterUiTest, TheCallersStopCheckEndsTheRunBetweenPieces) {
    writeFile(m_dir / "big.bin", randomBytes(3u << 20, 5));
    // Stopped at the first look, after the hash, and mid-file: never a file.
    for (int looksBeforeStop : {0, 2, 5}) {
        zant::HeadlessWriterUi ui;
        int looks = 0;
        // looks++ >= N returns false for the first N checks; with N = 2, checks one and two pass
        // and the third stops. N = 0 stops at the very first check.
        ui.setStopCheck([&] { return looks++ >= looksBeforeStop; });
        EXPECT_EQ(
            zant::lockFile(ui, at("big.bin").c_str(), at("Code/big.exe").c_str(), "pass", m_stub),
            zant::kStopped)
            << looksBeforeStop;
        EXPECT_TRUE(listFolder(m_dir / "Code").empty()) << looksBeforeStop;
    }
}

// lockFile runs on a worker thread while the main thread spins a QEventLoop; the watcher timer,
// living on the main thread, still answers the question and sees all eleven labels.
TEST_F(QtWriterUiTest, WorksFromAWorkerThread) {
    writeFile(m_dir / "Code/a.exe", {'o', 'l', 'd'});
    std::atomic<int> result{-1};
    QEventLoop loop;
    std::thread worker([&] {
        result = lock(at("a.txt"), at("Code/a.exe"));
        // A queued call posts quit to the loop's thread instead of calling it from the worker;
        // exec returns only after the lock has finished.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining after the loop ends, so result is final before it is checked.
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(m_question);
    EXPECT_EQ(m_labels.size(), 11);
}

TEST_F(QtWriterUiTest, RestoreAsksBeforeReplacingWithTheNameEscapedBehindItsOwnWindow) {
    // A stored name that would clear a terminal or break the question's lines.
    const std::string name = "bad\x1b[2J\nname.txt";
    writeFile(m_dir / name, m_plain);
    // The locked file records a name holding an escape sequence and a newline.
    ASSERT_EQ(lock(at(name), at("Code/a.exe")), 0);
    fs::create_directories(m_dir / "out");
    const Bytes earlier = {'o', 'l', 'd'};
    writeFile(m_dir / "out" / name, earlier);
    m_labels.clear();  // the lock's own window
    m_progressTitle.clear();
    auto restore = [&] {
        // Run::Restore chooses the restore window's title and bar name.
        zant::QtWriterUi ui(&m_owner, zant::QtWriterUi::Run::Restore);
        std::string restored;
        // Flags 0 leaves replacing to the question; the other restore test passes kUnlockReplace
        // there.
        return zant::unlockFile(ui, at("Code/a.exe").c_str(), at("out").c_str(), "pass", 0, 0,
                                restored);
    };

    m_answer = QMessageBox::Cancel;
    EXPECT_EQ(restore(), zant::kOverwriteDeclined);
    ASSERT_TRUE(m_question);
    // Control bytes appear as the text \x1B and \x0A, so the only real newline in the question is
    // the one before the sentence.
    EXPECT_EQ(m_question->text.toStdString(),
              (QString::fromStdString(at("out/")) +
               QStringLiteral("bad\\x1B[2J\\x0Aname.txt\nこのファイルは既に"
                              "存在します。上書きしますか？"))
                  .toStdString());
    EXPECT_EQ(m_question->parent, &m_owner);
    EXPECT_EQ(readFile(m_dir / "out" / name), earlier);
    EXPECT_TRUE(m_labels.isEmpty()) << "no progress window after Cancel";

    m_answer = QMessageBox::Ok;
    // Ok restores the stored name with the original plain bytes.
    EXPECT_EQ(restore(), zant::kLockOk);
    EXPECT_EQ(readFile(m_dir / "out" / name), m_plain);
    // Only the first and last labels are checked here.
    EXPECT_EQ(m_labels.front(), QStringLiteral("0/100"));
    EXPECT_EQ(m_labels.back(), QStringLiteral("100/100"));
    EXPECT_EQ(m_progressParent, &m_owner);
    EXPECT_EQ(m_progressTitle, QStringLiteral("ファイルを復元中・・・"));
    EXPECT_EQ(m_progressName, QStringLiteral("復元の進行状況"));
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(dynamic_cast<zant::ProgressDialog*>(w) && w->isVisible())
            << "window left open";
}

TEST_F(QtWriterUiTest, StopInTheRestoreWindowKeepsTheEarlierFileAndLeavesNothing) {
    writeFile(m_dir / "big.bin", randomBytes(3u << 20, 6));
    ASSERT_EQ(lock(at("big.bin"), at("Code/big.exe")), 0);
    fs::create_directories(m_dir / "out");
    const Bytes earlier = {'o', 'l', 'd'};
    writeFile(m_dir / "out/big.bin", earlier);
    m_stopAt = QStringLiteral("10/100");
    // Restore flavour, so the stop button is pressed in the restore window.
    zant::QtWriterUi ui(&m_owner, zant::QtWriterUi::Run::Restore);
    std::string restored;
    // With kUnlockReplace nothing is asked, yet stopping at 10/100 still gives kStopped.
    EXPECT_EQ(zant::unlockFile(ui, at("Code/big.exe").c_str(), at("out").c_str(), "pass",
                               zant::kUnlockReplace, 0, restored),
              zant::kStopped);
    EXPECT_FALSE(m_question) << "replacing was asked for by the flag";
    EXPECT_EQ(readFile(m_dir / "out/big.bin"), earlier);
    // Only big.bin is listed, so no temporary is left in out.
    EXPECT_EQ(listFolder(m_dir / "out"), std::vector<std::string>{"big.bin"});
}
