// The progress bars the user watches move while a job runs and the window is
// disabled, and a disabled window draws them as legibly as an enabled one.
#include "libs/encoder_library.h"
#include "libs/zip_libraries.h"
#include "support/app_fixture.h"
#include "support/jobs.h"
#include "tools/compress_page.h"
#include "tools/music_conversion_page.h"
#include "window/main_form.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// Reports three steps from the worker thread, each only after the GUI has
// drawn the one before: the archive is "still being written" meanwhile.
class SteppingZip final : public ZipLibrary {
public:
    // Each step is reported through progress and then waits, holding m_mutex only while waiting,
    // until seen() records a value at least that large; 1 means the GUI never showed a step within
    // 30 seconds, 0 that all three were shown.
    int32_t Zip(void*, const char*, char*, uint32_t, const std::function<void(uint32_t)>& progress,
                const std::function<bool()>& = {}) override {
        for (uint32_t permille : {250u, 500u, 750u}) {
            progress(permille);
            std::unique_lock lock(m_mutex);
            // The predicate is checked before any wait, so a step the GUI already showed before
            // the lock was taken counts at once, and spurious wakeups go back to waiting.
            if (!m_drawn.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return m_seen >= permille; })) {
                return 1;  // the bar never showed the step
            }
        }
        return 0;
    }
    // Called from the bar's valueChanged handler; the value is stored under the lock and waiters
    // are notified after it is released, so the woken worker can take the mutex straight away.
    void seen(uint32_t permille) {
        {
            std::lock_guard lock(m_mutex);
            m_seen = permille;
        }
        m_drawn.notify_all();
    }

private:
    // m_mutex guards m_seen, which the worker reads and the handler writes; m_drawn wakes the
    // worker after each write.
    std::mutex m_mutex;
    std::condition_variable m_drawn;
    uint32_t m_seen = 0;
};

// The test sets bytesEncoded and running directly; encodeOpen reports 300 MiB of data, so each 75
// MiB step is a quarter of the bar.
class SteppingEncoder final : public EncoderLibrary {
public:
    void init() override {}
    void encodeStop() override {}
    void free() override {}
    int32_t encodeOpen(const char*, const char*, EncodeInfo* info, const WmaOptions*) override {
        info->DataBytes = 300 * 1024 * 1024;
        return 1;
    }
    int32_t encodeStart() override { return 1; }
    // Returns 1 while running and 0 once the test clears running, which ends the run at the next
    // poll.
    int32_t getEncodeState(uint32_t* bytes) override {
        *bytes = bytesEncoded;
        return running ? 1 : 0;
    }
    int32_t getEncodeResult() override { return 0; }
    uint32_t bytesEncoded = 0;
    bool running = true;
};

// grab() renders the widget as it now looks, so two images are equal only when every pixel is.
QImage drawn(QProgressBar* bar) {
    return bar->grab().toImage();
}

// The bar as an enabled page would draw it in the same state.
QImage drawnEnabled(QProgressBar* bar) {
    // The bar is enabled only for the grab and disabled again at once, so the page is left in the
    // state the job put it in.
    bar->setEnabled(true);
    QImage image = drawn(bar);
    bar->setEnabled(false);
    return image;
}

TEST(Progress, TheArchivingBarMovesWhileTheDisabledWindowWaits) {
    AppFixture app;
    SteppingZip zip;
    WindowLibraries libraries;
    libraries.zip = &zip;
    MainForm window(app.context, libraries);
    ASSERT_TRUE(window.startUp());
    window.show();
    window.selectMainPage(1);
    QDir().mkpath(app.programFolder.child("Compress"));
    const QString file = app.dir.path() + "/big.bin";
    QFile(file).open(QIODevice::WriteOnly);
    app.workTree.AddWorkFile(category::kOthers, file);
    auto* bar = window.findChild<QProgressBar*>("WorkCompressProgress");
    // The bar before any step; the first step must look different from it.
    const QImage empty = drawn(bar);

    QList<QImage> whileWorking;
    QList<QImage> asIfEnabled;
    // A value of 0 is skipped because it is not one of the three steps.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        if (value == 0)
            return;
        EXPECT_FALSE(window.findChild<QWidget*>("StartCompressButton")->isEnabled())
            << "the job runs with the page disabled";
        EXPECT_TRUE(window.findChild<QWidget*>("StopCompressButton")->isEnabled())
            << "but for its 中止 button";
        whileWorking << drawn(bar);
        asIfEnabled << drawnEnabled(bar);
        // The worker is released only after both images are taken, so it cannot report the next
        // step before this one is captured.
        zip.seen(static_cast<uint32_t>(value));
    });
    window.compressPage()->onStartClicked();
    testing::finishJobs();
    EXPECT_EQ(app.prompter.asked.last().text, "圧縮に成功しました。");
    // One image per step: 250, 500 and 750 permille.
    ASSERT_EQ(whileWorking.size(), 3) << "every step reached the bar during the work";
    for (int i = 0; i < 3; ++i) {
        // Step 0 is compared with the empty bar, each later step with the one before it.
        EXPECT_NE(whileWorking[i], i == 0 ? empty : whileWorking[i - 1])
            << "step " << i << " shows";
        EXPECT_EQ(whileWorking[i], asIfEnabled[i]) << "step " << i << " drawn as when enabled";
    }
}

TEST(Progress, TheEncodingBarMovesWhileTheDisabledWindowWaits) {
    AppFixture app;
    SteppingEncoder encoder;
    WindowLibraries libraries;
    libraries.encoder = &encoder;
    MainForm window(app.context, libraries);
    ASSERT_TRUE(window.startUp());
    window.show();
    window.selectMainPage(1);
    auto* page = window.musicConversionPage();
    page->setMusicFileName(app.dir.path() + "/long.wav");
    auto* bar = window.findChild<QProgressBar*>("WorkMusicProgress");
    const QImage empty = drawn(bar);
    page->onStartClicked();
    // The start button is disabled and the stop button enabled as soon as the run starts.
    ASSERT_FALSE(window.findChild<QWidget*>("StartMusic")->isEnabled());
    ASSERT_TRUE(window.findChild<QWidget*>("StopMusicButton")->isEnabled());

    QImage before = empty;
    for (uint32_t quarter = 1; quarter <= 3; ++quarter) {
        // For quarter 2: 2 * 75 MiB = 150 MiB of the 300 MiB reported by encodeOpen, half the bar.
        encoder.bytesEncoded = quarter * 75 * 1024 * 1024;
        // The page's timer handler is called directly, so each quarter is drawn without waiting
        // for the timer.
        page->onTimer2();
        const QImage now = drawn(bar);
        EXPECT_NE(now, before) << "quarter " << quarter << " shows";
        EXPECT_EQ(now, drawnEnabled(bar)) << "quarter " << quarter << " drawn as when enabled";
        before = now;
    }
    // getEncodeState now returns 0, so this poll ends the run and the window must be enabled
    // again.
    encoder.running = false;
    page->onTimer2();
    EXPECT_TRUE(window.isEnabled());
}

}  // namespace
}  // namespace kelvarro
