// Stopping a job from its page, and closing the window while one runs.

#include "core/output_folder.h"
#include "libs/encoder_library.h"
#include "libs/image_library.h"
#include "libs/zip_libraries.h"
#include "support/app_fixture.h"
#include "support/jobs.h"
#include "tools/compress_page.h"
#include "tools/image_page.h"
#include "tools/music_conversion_page.h"
#include "window/main_form.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;
// Shared by Gate, StoppableZip and waitFor, so a test that goes wrong fails after 30 seconds
// instead of hanging.
constexpr int kDeadlineMs = 30000;

// Waits until told to go (or a generous deadline, so a fault fails instead of
// hanging), from any thread.
class Gate {
public:
    void open() { m_open = true; }
    // Polls the atomic flag every millisecond; true once open() has run, false after kDeadlineMs
    // without it.
    bool waitOpen() const {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (!m_open) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::atomic<bool> m_open{false};
};

// Every image loads; a file whose name holds "slow" waits at its load until
// the gate opens, so the batch is under way when the user stops it.
class GatedImages final : public ImageLibrary {
public:
    // entered is set before blocking, so the test knows a batch thread is inside the load of a
    // "slow" file; the result of waitOpen is ignored, so after the deadline the load simply goes
    // on.
    int32_t ToDIB(const char* path) override {
        if (QString::fromUtf8(path).contains("slow")) {
            entered = true;
            gate.waitOpen();
        }
        return 1;
    }
    int32_t IsImageFile(const char*) override { return 1; }
    int32_t IsRLE(int32_t) override { return 0; }
    int32_t RLEtoDIB(int32_t) override { return 1; }
    int32_t DIBto8Bit(int32_t, int32_t, int32_t) override { return 1; }
    int32_t DIBtoRLE(int32_t) override { return 1; }
    // Each conversion format counts in the same total; the comma operator adds one and then
    // returns 1.
    int32_t DIBtoBMP(const char*, int32_t) override { return ++written, 1; }
    int32_t DIBtoJPG(const char*, int32_t, int32_t, int32_t) override { return ++written, 1; }
    int32_t DIBtoPNG(const char*, int32_t, int32_t) override { return ++written, 1; }
    int32_t DeleteDIB(int32_t) override { return 1; }

    Gate gate;
    // Atomic because batch threads write these while the test reads them.
    std::atomic<bool> entered{false};
    std::atomic<int> written{0};
};

// Archives until asked to stop, as the real library does between pieces.
class StoppableZip final : public ZipLibrary {
public:
    // The progress callback is ignored; running is set on entry so the test can wait until the job
    // is inside Zip, and the loop returns kZipStopped as soon as a stop is requested, or 5 after
    // the deadline.
    int32_t Zip(void*, const char*, char*, uint32_t, const std::function<void(uint32_t)>&,
                const std::function<bool()>& stopRequested) override {
        running = true;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        // An empty stopRequested is never called, so with none given the loop runs until the
        // deadline.
        while (!(stopRequested && stopRequested())) {
            if (std::chrono::steady_clock::now() > until) {
                return 5;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return kZipStopped;
    }
    std::atomic<bool> running{false};
};

// Encodes until stopped; a stop ends the run with no file.
class StoppableEncoder final : public EncoderLibrary {
public:
    void init() override {}
    // The only thing that clears running after encodeStart, so running false proves the page or
    // window called encodeStop.
    void encodeStop() override { running = false; }
    void free() override {}
    int32_t encodeOpen(const char*, const char*, EncodeInfo* info, const WmaOptions*) override {
        info->DataBytes = 1000;
        return 1;
    }
    int32_t encodeStart() override { return running = true, 1; }
    // Always reports 10 bytes of the 1000 from encodeOpen, so the run never ends on its own; it
    // returns 1 while running.
    int32_t getEncodeState(uint32_t* bytes) override { return *bytes = 10, running ? 1 : 0; }
    // Any run that ends is reported as stopped.
    int32_t getEncodeResult() override { return DSKO_RESULT_STOPPED; }
    bool running = false;
};

// QTest::qWaitFor processes events between checks, so queued GUI work moves on while waiting;
// false after the deadline.
bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kDeadlineMs);
}

TEST(StopJob, TheImageBatchStopsAfterTheFilesUnderWayAndSaysHowFarItGot) {
    AppFixture app;
    GatedImages images;
    QWidget window;
    // The bare widget stands as the main window, so the page's prompts and shortcuts belong to it.
    app.context.mainWindow = &window;
    auto* page = new ImagePage(app.context, &images, &window);
    window.show();
    window.activateWindow();
    // Esc reaches the page only through the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));  // where Esc is taken
    app.workTree.ResetWorkTree();
    const QStringList files = {"/p/slow1.png", "/p/slow2.png", "/p/c.png", "/p/d.png", "/p/e.png"};
    for (const QString& file : files) {
        app.workTree.AddWorkFile(category::kGraphic, file);
    }
    auto* stop = page->findChild<QPushButton*>("StopGrfButton");
    auto* start = page->findChild<QPushButton*>("StartGrfButton");
    EXPECT_FALSE(stop->isEnabled()) << "no job, nothing to stop";

    page->onStartClicked();
    // Proves a batch thread is blocked on a slow file, so the stop comes while the batch is under
    // way.
    ASSERT_TRUE(waitFor([&] { return images.entered.load(); }));
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(window.isEnabled()) << "the window itself answers: 中止 is in it";
    QTest::keyClick(&window, Qt::Key_Escape);
    // A shortcut clicks the button as a user would see it: pressed, then let go.
    ASSERT_TRUE(waitFor([&] { return !stop->isEnabled(); })) << "asked once";
    // Lets the blocked loads finish so the batch threads can see the stop and end.
    images.gate.open();
    testing::finishJobs();

    // Both threads may have started a file before the stop; no other file began.
    const int converted = images.written;
    EXPECT_GE(converted, 1);
    EXPECT_LE(converted, 2);
    const PromptRequest& result = app.prompter.asked.last();
    // For converted = 2 the text reads 5 件中 2 件: the total of five files and how many were
    // written.
    EXPECT_EQ(
        result.text,
        QStringLiteral("画像変換を中止しました。5 件中 %1 件を変換しました。").arg(converted));
    // The result offers to open the Graphic output folder of the program folder.
    EXPECT_EQ(result.openFolder, app.programFolder.child("Graphic"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
}

TEST(StopJob, StoppingTheArchiveRemovesTheListFileAndSaysNothingWasLeft) {
    AppFixture app;
    StoppableZip zip;
    QWidget window;
    app.context.mainWindow = &window;
    auto* page = new CompressPage(app.context, &zip, &window);
    window.show();
    app.workTree.ResetWorkTree();
    app.workTree.AddWorkFile(category::kOthers, app.dir.path() + "/a.txt");
    page->onStartClicked();
    ASSERT_TRUE(waitFor([&] { return zip.running.load(); }));
    page->findChild<QPushButton*>("StopCompressButton")->click();
    testing::finishJobs();
    EXPECT_EQ(app.prompter.asked.last().text,
              "圧縮を中止しました。作成途中の圧縮ファイルは残していません。");
    // The list file the page wrote for the archive must be gone after the stop.
    EXPECT_FALSE(QFile::exists(app.programFolder.child("Com.lst")));
}

// The zip and the encoder are declared before window, so the window is destroyed first while the
// libraries it points to still exist; the prompts of startUp are cleared so each test sees only
// its own.
struct RunningWindow {
    AppFixture app;
    StoppableZip zip;
    StoppableEncoder encoder;
    std::unique_ptr<MainForm> window;
    RunningWindow() {
        WindowLibraries libraries;
        libraries.zip = &zip;
        libraries.encoder = &encoder;
        window = std::make_unique<MainForm>(app.context, libraries);
        EXPECT_TRUE(window->startUp());
        window->show();
        app.prompter.asked.clear();
    }
    void startArchive() {
        app.workTree.AddWorkFile(category::kOthers, app.dir.path() + "/a.txt");
        window->compressPage()->onStartClicked();
        // Returns once Zip has been entered, so the archive is running when the test closes the
        // window.
        EXPECT_TRUE(waitFor([&] { return zip.running.load(); }));
    }
};

TEST(CloseWindow, WhileArchivingItAsksAndNoKeepsItOpenAndTheJobRunning) {
    RunningWindow f;
    f.startArchive();
    // The close prompt is answered No, so the window must stay visible with its one job still
    // running.
    f.app.prompter.answers = {PromptAnswer::No};
    f.window->close();
    EXPECT_EQ(f.app.prompter.asked.last().text, "処理中です。中止して終了しますか？");
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(Job::runningUserWork(), 1);
    // The archive is stopped and finished here so no job is left running when the fixture is
    // destroyed.
    f.window->compressPage()->findChild<QPushButton*>("StopCompressButton")->click();
    testing::finishJobs();
}

TEST(CloseWindow, YesStopsTheArchiveCleansUpAndThenCloses) {
    RunningWindow f;
    f.startArchive();
    // Counted before closing: closing adds exactly one prompt, and no result prompt follows it.
    const int asked = static_cast<int>(f.app.prompter.asked.size());
    f.window->close();
    ASSERT_EQ(f.app.prompter.asked.size(), asked + 1);
    EXPECT_EQ(f.app.prompter.asked.last().text, "処理中です。中止して終了しますか？");
    // The window is hidden only once the stopped archive has ended, so the test waits for it.
    ASSERT_TRUE(waitFor([&] { return !f.window->isVisible(); }));
    // No job is left unfinished and the list file was removed before the window closed.
    EXPECT_EQ(Job::unfinishedCount(), 0);
    EXPECT_FALSE(QFile::exists(f.app.programFolder.child("Com.lst")));
    EXPECT_EQ(f.app.prompter.asked.size(), asked + 1) << "no result shown while closing";
}

TEST(CloseWindow, YesStopsAnEncodingAndThenCloses) {
    RunningWindow f;
    auto* page = f.window->musicConversionPage();
    page->setMusicFileName(f.app.dir.path() + "/long.wav");
    page->onStartClicked();
    // The fake encoder reports running, so the page counts as encoding from the start.
    ASSERT_TRUE(page->isEncoding());
    f.window->close();
    EXPECT_EQ(f.app.prompter.asked.last().text, "処理中です。中止して終了しますか？");
    ASSERT_TRUE(waitFor([&] { return !f.window->isVisible(); }));
    // The encoder was stopped through encodeStop before the window closed.
    EXPECT_FALSE(f.encoder.running);
    EXPECT_FALSE(page->isEncoding());
}

TEST(CloseWindow, WithNothingRunningItClosesWithoutAsking) {
    RunningWindow f;
    f.window->close();
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_TRUE(f.app.prompter.asked.isEmpty());
}

// A choice is written where a new OutputFolder of the same name finds it again; the trailing slash
// is dropped, and once the chosen folder is removed the default folder is given again.
TEST(OutputFolder, AChosenFolderIsRememberedUntilResetOrGone) {
    AppFixture app;
    QTemporaryDir chosen;
    OutputFolder graphic(app.programFolder, "Graphic");
    EXPECT_EQ(graphic.path(), app.programFolder.child("Graphic"));
    graphic.choose(chosen.path() + "/");
    EXPECT_EQ(OutputFolder(app.programFolder, "Graphic").path(), chosen.path())
        << "remembered, in its clean form";
    EXPECT_EQ(OutputFolder(app.programFolder, "Music").path(), app.programFolder.child("Music"))
        << "each tool its own";
    graphic.reset();
    EXPECT_EQ(graphic.path(), app.programFolder.child("Graphic"));
    graphic.choose(chosen.path());
    chosen.remove();
    EXPECT_FALSE(graphic.isChosen());
    EXPECT_EQ(graphic.path(), app.programFolder.child("Graphic")) << "never a vanished folder";
}

TEST(OutputFolder, ThePageWritesWhereTheUserChoseAndNamesItInTheResult) {
    AppFixture app;
    GatedImages images;
    images.gate.open();
    QWidget window;
    app.context.mainWindow = &window;
    auto* page = new ImagePage(app.context, &images, &window);
    QTemporaryDir chosen;
    QDir(chosen.path()).mkdir("read-only");
    // Owner may read and enter the folder but not write to it.
    QFile::setPermissions(chosen.path() + "/read-only", QFile::ReadOwner | QFile::ExeOwner);
    auto* shown = page->findChild<QLineEdit*>("GraphicOutputFolder");
    auto* reset = page->findChild<QPushButton*>("GraphicOutputReset");
    EXPECT_EQ(shown->text(), app.programFolder.child("Graphic"));
    EXPECT_FALSE(reset->isEnabled());

    // A folder this user cannot write to is refused (root writes anywhere).
    if (::geteuid() != 0) {
        // The next folder dialog answers with this path.
        app.prompter.chosenPaths = {{chosen.path() + "/read-only"}};
        page->findChild<QPushButton*>("GraphicOutputChoose")->click();
        // Only the first line of the message is compared.
        EXPECT_EQ(app.prompter.asked.last().text.section('\n', 0, 0),
                  "このフォルダには書き込めません。");
        EXPECT_EQ(shown->text(), app.programFolder.child("Graphic"));
    }
    app.prompter.chosenPaths = {{chosen.path()}};
    page->findChild<QPushButton*>("GraphicOutputChoose")->click();
    // The page asked the user for a folder, not a file.
    EXPECT_EQ(app.prompter.pathRequests.last().kind, PathKind::Folder);
    EXPECT_EQ(shown->text(), chosen.path());
    EXPECT_TRUE(reset->isEnabled());

    app.workTree.ResetWorkTree();
    // The gate was opened before the page was built, so this load does not block.
    app.workTree.AddWorkFile(category::kGraphic, "/p/a.png");
    page->onStartClicked();
    testing::finishJobs();
    EXPECT_EQ(app.prompter.asked.last().text, "画像変換に成功しました。");
    // The result offers to open the chosen folder, where the file was written.
    EXPECT_EQ(app.prompter.asked.last().openFolder, chosen.path());

    // Reset returns to the Graphic folder of the program folder and disables itself again.
    reset->click();
    EXPECT_EQ(shown->text(), app.programFolder.child("Graphic"));
    EXPECT_FALSE(reset->isEnabled());
}

}  // namespace
}  // namespace kelvarro
