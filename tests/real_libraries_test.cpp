// The pages against the real libraries of the program folder: the bindings
// must match what the libraries export.
#include "libs/encoder_library.h"
#include "libs/lock_library.h"
#include "libs/player_library.h"
#include "player/player_page.h"
#include "support/app_fixture.h"
#include "support/jobs.h"
#include "support/typing.h"
#include "tools/encryption_page.h"
#include "tools/music_conversion_page.h"
#include "window/main_form.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// A 16-bit stereo 44.1 kHz tone of the given length.
void writeWave(const QString& path, double seconds) {
    const int rate = 44100;
    const int frames = static_cast<int>(rate * seconds);
    QByteArray data;
    for (int i = 0; i < frames; ++i) {
        const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
        for (int channel = 0; channel < 2; ++channel) {
            data.append(reinterpret_cast<const char*>(&sample), 2);
        }
    }
    auto u32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    QByteArray file = "RIFF" + u32(36 + data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(2) +
                      u32(rate) + u32(rate * 4) + u16(4) + u16(16) + "data" + u32(data.size()) +
                      data;
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
}

// Locks source (holding contents) through the page and the test build of
// libZant.so, with password typed into both boxes; returns what the page said.
QString lockThroughPage(AppFixture& app, const QString& name, const QByteArray& contents,
                        const QString& password) {
    app.workTree.ResetWorkTree();
    QDir().mkpath(app.programFolder.child("Code"));
    const QString source = app.dir.path() + "/" + name;
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly)) {
        return "cannot write " + source;
    }
    file.write(contents);
    file.close();
    app.workTree.AddWorkFile(category::kOthers, source);
    qputenv("KELVARRO_ZANT_TEST_PWHASH", "minimal");
    LibraryBinder binder(ZANT_LOWCOST_DIR);
    ZantLibrary lock(binder);
    EncryptionPage page(app.context, &lock);
    page.setPassFileName(source);
    testing::typeText(page.findChild<QLineEdit*>("PasswordKey_0"), password);
    testing::typeText(page.findChild<QLineEdit*>("PasswordKey_1"), password);
    page.onStartClicked();
    testing::finishJobs();
    qunsetenv("KELVARRO_ZANT_TEST_PWHASH");
    return app.prompter.asked.isEmpty() ? QString() : app.prompter.asked.last().text;
}

TEST(RealLibraries, EncryptionPageLocksThroughLibZant) {
    AppFixture app;
    EXPECT_EQ(lockThroughPage(app, "報告書.txt", "secret contents\n", "abcd1234"),
              "暗号化に成功しました。");
    const QFileInfo locked(app.programFolder.child("Code/報告書.exe"));
    ASSERT_TRUE(locked.exists());
    EXPECT_TRUE(locked.isExecutable());
    EXPECT_GT(locked.size(), QString("secret contents\n").size());
}

// The page and the library agree on the length: what the page passes locks,
// and what the library would refuse never gets as far as the library.
TEST(RealLibraries, FullWidthPasswordsLockOrGetTheLengthWarning) {
    const QString fullWidth = QStringLiteral("鍵");
    for (int count : {33, 34, 40}) {
        SCOPED_TRACE(count);
        AppFixture app;
        const QString said = lockThroughPage(app, "memo.txt", "memo\n", fullWidth.repeated(count));
        EXPECT_NE(said, "暗号化に失敗しました。（原因不明のエラーです）");
        if (count <= 33) {
            EXPECT_EQ(said, "暗号化に成功しました。");
            EXPECT_TRUE(QFileInfo::exists(app.programFolder.child("Code/memo.exe")));
        } else {
            EXPECT_TRUE(said.startsWith("パスワードは40桁以内で入力してください！"));
        }
    }
}

TEST(RealLibraries, MusicConversionEncodesThroughLibDaskoro) {
    AppFixture app;
    QDir().mkpath(app.programFolder.child("Music"));
    const QString source = app.dir.path() + "/take 1.wav";
    writeWave(source, 1.0);
    LibraryBinder binder(KELVARRO_BIN_DIR);
    DaskoroLibrary encoder(binder);
    encoder.init();
    MusicConversionPage page(app.context, &encoder, nullptr);
    page.setMusicFileName(source);
    page.onStartClicked();
    auto* timer = page.findChild<QTimer*>("Timer2");
    ASSERT_TRUE(timer->isActive()) << app.prompter.texts().join("|").toStdString();
    const QDeadlineTimer deadline(60000);
    while (timer->isActive() && !deadline.hasExpired()) {
        QTest::qWait(50);
    }
    EXPECT_EQ(app.prompter.asked.last().text, "[Wav]→[Wma] エンコードに成功しました。");
    EXPECT_GT(QFileInfo(app.programFolder.child("Music/take 1.wma")).size(), 1000);
    encoder.free();
}

// Closing the window mid-conversion stops the encoder the way the window's
// shut-down does (dsko_encodeStop, then dsko_free): the part written so far
// must not stay under the output's name, where it would pass for the whole
// piece, and an earlier file there stays as it was.
TEST(RealLibraries, ClosingTheWindowMidConversionLeavesNoPartialWma) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "new file");
        AppFixture app;
        QDir music(app.programFolder.child("Music"));
        ASSERT_TRUE(music.mkpath("."));
        // An hour of silence, sparse so it costs no disk: far more than the
        // encoder gets through before the window closes.
        const QString source = app.dir.path() + "/long60.wav";
        writeWave(source, 0.1);
        QFile wave(source);
        ASSERT_TRUE(wave.open(QIODevice::ReadWrite));
        const uint32_t dataBytes = 3600u * 44100u * 4u;
        auto patch = [&](qint64 at, uint32_t value) {
            wave.seek(at);
            wave.write(reinterpret_cast<const char*>(&value), 4);
        };
        patch(4, 36 + dataBytes);
        patch(40, dataBytes);
        ASSERT_TRUE(wave.resize(44 + dataBytes));
        wave.close();
        if (earlier) {
            QFile old(music.filePath("long60.wma"));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
        }

        LibraryBinder binder(KELVARRO_BIN_DIR);
        DaskoroLibrary encoder(binder);
        {
            WindowLibraries libraries;
            libraries.encoder = &encoder;
            MainForm window(app.context, libraries);
            ASSERT_TRUE(window.startUp());
            auto* page = window.findChild<MusicConversionPage*>();
            ASSERT_NE(page, nullptr);
            page->setMusicFileName(source);
            page->onStartClicked();
            // Well under way: several MiB of samples handed to the writer.
            uint32_t bytes = 0;
            const QDeadlineTimer deadline(60000);
            while (encoder.getEncodeState(&bytes) == 1 && bytes < (8u << 20) &&
                   !deadline.hasExpired()) {
                QTest::qWait(10);
            }
            ASSERT_EQ(encoder.getEncodeState(&bytes), 1) << "the run should still be going";
            window.close();
        }
        EXPECT_EQ(encoder.getEncodeResult(), DSKO_RESULT_STOPPED);
        if (earlier) {
            EXPECT_EQ(music.entryList(QDir::Files | QDir::Hidden), QStringList{"long60.wma"});
            QFile old(music.filePath("long60.wma"));
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), "old");
        } else {
            EXPECT_TRUE(music.entryList(QDir::Files | QDir::Hidden).isEmpty())
                << music.entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
        }
    }
}

TEST(RealLibraries, PlayerPagePlaysThroughLibVexmur) {
    AppFixture app;
    writeWave(app.dir.path() + "/tone.wav", 3.0);
    LibraryBinder binder(KELVARRO_BIN_DIR);
    VexmurLibrary player(binder);
    player.init();
    PlayerPage page(app.context, &player);
    QSignalSpy listed(&page, &PlayerPage::folderListed);
    page.setFolder(app.dir.path());
    if (listed.isEmpty())
        listed.wait(5000);
    auto* files = page.findChild<QListWidget*>("MusicFileList");
    ASSERT_EQ(files->count(), 1);
    files->setCurrentRow(0);
    page.onPlayClicked();
    EXPECT_TRUE(page.trackActive());
    page.onPauseClicked();
    EXPECT_TRUE(page.trackActive()) << "a paused track is still open";
    page.onPauseClicked();
    page.onStopClicked();
    EXPECT_FALSE(page.trackActive());
    player.free();
}

// Locked through the page, then 復元 through the page: the file is read by
// libZant.so, never run, and comes back byte for byte beside it in Code.
TEST(RealLibraries, EncryptionPageRestoresALockedFileThroughLibZant) {
    AppFixture app;
    QByteArray contents;
    for (int i = 0; i < 70000; ++i) {
        contents.append(static_cast<char>((i * 131 + 7) % 256));
    }
    ASSERT_EQ(lockThroughPage(app, "報告書.bin", contents, "abcd1234"), "暗号化に成功しました。");
    const QString locked = app.programFolder.child("Code/報告書.exe");
    ASSERT_TRUE(QFileInfo::exists(locked));
    app.prompter.asked.clear();

    LibraryBinder binder(ZANT_LOWCOST_DIR);
    ZantLibrary lock(binder);
    EncryptionPage page(app.context, &lock);
    auto* restore = page.findChild<QPushButton*>("RestoreButton");
    page.setPassFileName(app.dir.path() + "/報告書.bin");
    EXPECT_TRUE(restore->isHidden()) << "the plain file is no locked file";
    page.setPassFileName(locked);
    ASSERT_FALSE(restore->isHidden());

    // A wrong password first, then another try with the right one.
    app.prompter.passwords = {"wrong-one", "abcd1234"};
    page.onRestoreClicked();
    for (int i = 0; i < 3; ++i) {
        testing::finishJobs();
    }
    EXPECT_EQ(app.prompter.texts(),
              QStringList({"パスワードが間違っています。\nもう一度入力しますか？",
                           "復元に成功しました。"}));
    QFile restored(app.programFolder.child("Code/報告書.bin"));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), contents);
    EXPECT_EQ(QDir(app.programFolder.child("Code")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"報告書.bin", "報告書.exe"}));
}

}  // namespace
}  // namespace kelvarro
