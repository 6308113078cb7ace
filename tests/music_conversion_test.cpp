/*
 * Tests the music conversion page against a fake encoder and a fake player control, with prompts
 * answered by the app fixture. Plain WAV input with the WMA kind goes through the encoder's
 * open/start pair and is then polled by onTimer2 until the run ends. Every other input or kind
 * goes through transcode as a background job, which testing::finishJobs runs to its end. The
 * chosen kind and per-kind options are kept in QSettings between pages. A playing player is
 * stopped only after the user agrees.
 */
#include "core/player_control.h"
#include "libs/encoder_library.h"
#include "support/app_fixture.h"
#include "support/jobs.h"
#include "tools/music_conversion_page.h"
#include "tools/wma_options.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// Records each call it gets in log or transcodeLog, and returns the results and byte counts the
// test sets in its public fields.
class FakeEncoder final : public EncoderLibrary {
public:
    void init() override { log << "init"; }
    void encodeStop() override { log << "stop"; }
    void free() override { log << "free"; }
    int32_t encodeOpen(const char* wav, const char* wma, EncodeInfo* info,
                       const WmaOptions* options) override {
        log << QString("open %1 -> %2").arg(QString::fromUtf8(wav), QString::fromUtf8(wma));
        // Kept so a test can check the options the page passed for the WMA run.
        lastOptions = *options;
        // The data length reported here becomes the progress bar's range.
        info->DataBytes = dataBytes;
        return openResult;
    }
    int32_t encodeStart() override {
        log << "start";
        return 1;
    }
    // Reports bytesEncoded as the progress, and 1 while running stays true, 0 once the test clears
    // it.
    int32_t getEncodeState(uint32_t* bytes) override {
        *bytes = bytesEncoded;
        return running ? 1 : 0;
    }
    int32_t getEncodeResult() override { return result; }
    // The logged "[format bitrate quality]" triple lets a test check the TranscodeOptions the page
    // built for each kind.
    int32_t transcode(const char* input, const char* output, const TranscodeOptions* options,
                      DskoTranscodeProgress progress, void* context, char* message,
                      uint32_t messageBytes) override {
        transcodeLog << QString("transcode %1 -> %2 [%3 %4 %5]")
                            .arg(QString::fromUtf8(input), QString::fromUtf8(output))
                            .arg(options->Format)
                            .arg(options->Bitrate)
                            .arg(options->Quality);
        progress(context, 0, 0);  // a length the file does not give moves nothing
        progress(context, 250, 1000);
        if (waitForStop) {
            // Until the page's stop reaches the job; a generous deadline for a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // A nonzero return from the progress callback is the page's stop request, which ends
            // this wait before the deadline.
            while (progress(context, 500, 1000) == 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Copies the test's message into the page's buffer, cut to messageBytes and ended by
        // qstrncpy.
        qstrncpy(message, transcodeMessage.constData(), messageBytes);
        return transcodeResult;
    }
    void bindTranscode() override { transcodeLog << "bind"; }

    QStringList log;
    QStringList transcodeLog;
    int32_t transcodeResult = DSKO_RESULT_COMPLETED;
    QByteArray transcodeMessage;
    // Atomic because transcode runs on a job thread while the test sets this on the main thread.
    std::atomic<bool> waitForStop{false};
    WmaOptions lastOptions{};
    int32_t openResult = 1;
    int32_t dataBytes = 40000;
    uint32_t bytesEncoded = 0;
    bool running = true;
    int32_t result = 0;
};

class FakePlayerControl final : public PlayerControl {
public:
    bool trackActive() override { return active; }
    // The comma operator sets both fields in one statement: the track is stopped and no longer
    // active.
    void stopForConversion() override { stopped = true, active = false; }
    bool active = false;
    bool stopped = false;
};

// Member order matters: window is destroyed before player and encoder, so the page it owns is
// deleted while its fakes still exist.
struct MusicFixture {
    AppFixture app;
    FakeEncoder encoder;
    FakePlayerControl player;
    QWidget window;
    MusicConversionPage* page;
    MusicFixture() {
        app.context.mainWindow = &window;
        // The page gets window as its parent, so window owns it and deletes it.
        page = new MusicConversionPage(app.context, &encoder, &player, &window);
    }
    QPushButton* start() { return page->findChild<QPushButton*>("StartMusic"); }
    QProgressBar* progress() { return page->findChild<QProgressBar*>("WorkMusicProgress"); }
    QTimer* timer() { return page->findChild<QTimer*>("Timer2"); }
};

// Every listed extension, in either letter case, must enable the start button, while a name with
// no music extension must leave it as it was.
TEST(MusicConversionPage, EveryMusicFormatEnablesTheButtonInAnyLetterCase) {
    MusicFixture f;
    EXPECT_FALSE(f.start()->isEnabled());
    for (const char* name : {"a.wav", "a.WAV", "b.mp3", "c.flac", "d.ogg", "e.oga", "f.opus",
                             "g.m4a", "h.wma", "i.aif", "j.AIFF"}) {
        // Clearing first puts the button back to disabled, so each name has to enable it by
        // itself.
        f.page->setMusicFileName("");
        f.page->setMusicFileName(QStringLiteral("/snd/") + name);
        EXPECT_TRUE(f.start()->isEnabled()) << name;
    }
    f.page->setMusicFileName("");
    f.page->setMusicFileName("/snd/notes.txt");
    EXPECT_FALSE(f.start()->isEnabled());
    // flac.mp3 enables the button; a.mp3.txt that follows must not disable it again.
    f.page->setMusicFileName("/snd/flac.mp3");
    f.page->setMusicFileName("/snd/a.mp3.txt");
    EXPECT_TRUE(f.start()->isEnabled()) << "other text leaves the button as it was";
    f.page->setMusicFileName("");
    EXPECT_FALSE(f.start()->isEnabled());
}

// Kinds 0 to 4 pair with the options array in order (WMA, MP3, AAC, Opus, FLAC), and clicking a
// kind must enable its own control only.
TEST(MusicConversionPage, EachOutputKindEnablesItsOwnOptionOnly) {
    MusicFixture f;
    EXPECT_TRUE(f.page->findChild<QRadioButton*>("MusicType_0")->isChecked());
    const char* options[] = {"WMA_Bitrate_Label", "MP3_Mode_Combo", "AAC_Bitrate_Combo",
                             "Opus_Bitrate_Combo", "FLAC_Level_Slider"};
    for (int kind = 0; kind < 5; ++kind) {
        auto* button = f.page->findChild<QRadioButton*>(QString("MusicType_%1").arg(kind));
        ASSERT_TRUE(button->isEnabled());
        button->click();
        for (int other = 0; other < 5; ++other) {
            EXPECT_EQ(f.page->findChild<QWidget*>(options[other])->isEnabled(), other == kind)
                << kind << " " << options[other];
        }
    }
    // The WMA bitrate is fixed, so it is shown as a label, not offered in a list.
    EXPECT_EQ(f.page->findChild<QLabel*>("WMA_Bitrate_Label")->text(), "128kbps");
}

// Options set on one page are read back by a second page built on the same context, and values no
// list holds fall back to the defaults.
TEST(MusicConversionPage, TheChosenKindAndOptionsAreRememberedForTheNextStart) {
    MusicFixture f;
    const MusicOutputOptions defaults = f.page->readOptions();
    EXPECT_EQ(defaults.kind, MusicKind::Wma);
    EXPECT_EQ(defaults.mp3Bitrate, 0);
    EXPECT_EQ(defaults.mp3Quality, 2);
    EXPECT_EQ(defaults.aacBitrate, 192);
    EXPECT_EQ(defaults.opusBitrate, 128);
    EXPECT_EQ(defaults.flacLevel, 5);
    // MusicType_3 is the Opus kind, as the kept.kind check below shows.
    f.page->findChild<QRadioButton*>("MusicType_3")->click();
    auto* mp3 = f.page->findChild<QComboBox*>("MP3_Mode_Combo");
    mp3->setCurrentIndex(mp3->findText("CBR 256kbps"));
    auto* aac = f.page->findChild<QComboBox*>("AAC_Bitrate_Combo");
    aac->setCurrentIndex(aac->findText("320kbps"));
    // Index 0 of the Opus list is 64 kbps, which the next page reads back.
    f.page->findChild<QComboBox*>("Opus_Bitrate_Combo")->setCurrentIndex(0);
    f.page->findChild<QSlider*>("FLAC_Level_Slider")->setValue(8);

    // The page of the next start reads what this one left.
    MusicConversionPage next(f.app.context, &f.encoder, &f.player, &f.window);
    const MusicOutputOptions kept = next.readOptions();
    EXPECT_EQ(kept.kind, MusicKind::Opus);
    EXPECT_EQ(kept.mp3Bitrate, 256);
    EXPECT_EQ(kept.aacBitrate, 320);
    EXPECT_EQ(kept.opusBitrate, 64);
    EXPECT_EQ(kept.flacLevel, 8);
    EXPECT_TRUE(next.findChild<QWidget*>("Opus_Bitrate_Combo")->isEnabled());
    EXPECT_FALSE(next.findChild<QWidget*>("FLAC_Level_Slider")->isEnabled());

    // Values no list holds (an edited file) fall back to the defaults.
    QSettings().setValue("music/kind", 9);
    // 77 kbps is not in the AAC list, and quality 12 is out of the MP3 range.
    QSettings().setValue("music/aacBitrate", 77);
    QSettings().setValue("music/mp3Quality", 12);
    MusicConversionPage edited(f.app.context, &f.encoder, &f.player, &f.window);
    EXPECT_EQ(edited.readOptions().kind, MusicKind::Wma);
    EXPECT_EQ(edited.readOptions().aacBitrate, 192);
    EXPECT_EQ(edited.readOptions().mp3Quality, 2);
}

TEST(MusicConversionPage, OtherInputsAndKindsGoThroughTheTranscoderAsAJob) {
    struct Case {
        const char* source;
        int kind;
        const char* call;  // after "transcode SOURCE -> FOLDER/"
        const char* done;
    };
    const Case cases[] = {
        {"/snd/夜明け.flac", 0, "夜明け.wma [0 128 0]", "[Flac]→[Wma] エンコードに成功しました。"},
        {"/snd/take.WAV", 1, "take.mp3 [1 0 2]", "[Wav]→[Mp3] エンコードに成功しました。"},
        {"/snd/a.m4a", 2, "a.m4a [2 192 0]", "[M4a]→[M4a] エンコードに成功しました。"},
        {"/snd/b.ogg", 3, "b.opus [3 128 0]", "[Ogg]→[Opus] エンコードに成功しました。"},
        {"/snd/c.wma", 4, "c.flac [4 0 5]", "[Wma]→[Flac] エンコードに成功しました。"},
    };
    // Each case uses a fresh fixture, so neither settings nor prompts carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        MusicFixture f;
        QList<int> shown;
        // Records every value the bar shows, so the 250 reported by the fake's progress callback
        // can be found after the job ends.
        QObject::connect(f.progress(), &QProgressBar::valueChanged,
                         [&](int value) { shown << value; });
        f.page->findChild<QRadioButton*>(QString("MusicType_%1").arg(c.kind))->click();
        f.page->setMusicFileName(QString::fromUtf8(c.source));
        f.page->onStartClicked();
        EXPECT_FALSE(f.start()->isEnabled()) << "the page waits for the job";
        // Runs the queued transcode job to its end; until then the page keeps its start button
        // disabled.
        testing::finishJobs();
        EXPECT_TRUE(f.encoder.log.isEmpty()) << "the WMA writer is not used";
        // Output goes to the Music folder under the program folder, keeping the source's base name
        // with the kind's extension: a.m4a with the AAC kind stays a.m4a.
        EXPECT_EQ(
            f.encoder.transcodeLog,
            QStringList({"bind", QString("transcode %1 -> %2/Music/%3")
                                     .arg(QString::fromUtf8(c.source), f.app.programFolder.path(),
                                          QString::fromUtf8(c.call))}));
        // 250 of 1000 from the fake shows as 250, so the bar counts thousandths; the earlier 0 of
        // 0 must not move it.
        EXPECT_TRUE(shown.contains(250)) << "progress in thousandths of the length";
        EXPECT_EQ(f.app.prompter.asked.last().text, QString::fromUtf8(c.done));
        EXPECT_EQ(f.app.prompter.asked.last().title, "Kelvarro");
        EXPECT_TRUE(f.start()->isEnabled());
        EXPECT_EQ(f.progress()->value(), 0);
    }
}

// A failed transcode shows its message after the failure text with control characters written as
// \x escapes (ESC as \x1B, newline as \x0A), and a stopped one shows its own text.
TEST(MusicConversionPage, ATranscoderFailureShowsItsReasonEscapedAndAStopItsOwnText) {
    MusicFixture f;
    f.page->setMusicFileName("/snd/cut.flac");
    f.encoder.transcodeResult = DSKO_RESULT_FAILED;
    f.encoder.transcodeMessage = "cut.flac ends early: 0:01 of 0:03\x1b[2J\n";
    f.page->onStartClicked();
    testing::finishJobs();
    // The raw text ends in ESC [2J and a newline; both reach the prompt only in escaped form.
    EXPECT_EQ(f.app.prompter.texts().last(),
              "エンコード失敗\ncut.flac ends early: 0:01 of 0:03\\x1B[2J\\x0A");
    EXPECT_TRUE(f.window.isEnabled());

    MusicFixture g;
    g.page->setMusicFileName("/snd/long.opus");
    g.page->findChild<QRadioButton*>("MusicType_1")->click();
    // Makes the fake wait in its progress loop until the page's stop request arrives.
    g.encoder.waitForStop = true;
    g.encoder.transcodeResult = DSKO_RESULT_STOPPED;
    g.page->onStartClicked();
    auto* stop = g.page->findChild<QPushButton*>("StopMusicButton");
    ASSERT_TRUE(stop->isEnabled());
    // The click sends the stop request that the fake's progress callback sees on the job thread.
    stop->click();
    testing::finishJobs();
    EXPECT_EQ(g.app.prompter.texts().last(),
              "エンコードを中止しました。作成途中のファイルは残していません。");
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(g.window.isEnabled());
}

// A WAV input with the WMA kind uses the encoder directly: open then start at once, then onTimer2
// polls every 200 ms until the run ends.
TEST(MusicConversionPage, EncodesIntoTheMusicFolderAndReportsTheEnd) {
    MusicFixture f;
    f.page->setMusicFileName("/snd/take 1.wav");
    f.page->onStartClicked();
    // The space in "take 1" is passed on unchanged in both paths.
    EXPECT_EQ(f.encoder.log, QStringList({"open /snd/take 1.wav -> " + f.app.programFolder.path() +
                                              "/Music/take 1.wma",
                                          "start"}));
    EXPECT_EQ(f.encoder.lastOptions.OutputBitrate, 128);
    EXPECT_EQ(f.encoder.lastOptions.OutputSampleRate, 44100);
    EXPECT_EQ(f.encoder.lastOptions.OutputChannels, 2);
    EXPECT_EQ(f.encoder.lastOptions.OutputMode, 1);
    EXPECT_EQ(f.encoder.lastOptions.UseDrm, 0);
    // The maximum is the DataBytes the fake's encodeOpen returned, 40000.
    EXPECT_EQ(f.progress()->maximum(), 40000);
    EXPECT_FALSE(f.page->findChild<QWidget*>("StartMusic")->isEnabled());
    EXPECT_TRUE(f.page->findChild<QWidget*>("StopMusicButton")->isEnabled());
    EXPECT_EQ(f.timer()->interval(), 200);

    // onTimer2 copies the encoder's byte count straight into the bar.
    f.encoder.bytesEncoded = 16384;
    f.page->onTimer2();
    EXPECT_EQ(f.progress()->value(), 16384);
    f.encoder.running = false;
    // With running false the poll reads the result, 0 here, and reports success.
    f.page->onTimer2();
    EXPECT_EQ(f.app.prompter.asked.last().text, "[Wav]→[Wma] エンコードに成功しました。");
    EXPECT_EQ(f.app.prompter.asked.last().title, "Kelvarro");
    EXPECT_FALSE(f.timer()->isActive());
    EXPECT_TRUE(f.window.isEnabled());
    EXPECT_EQ(f.progress()->value(), 0);
    // After the end the bar is reset to 0 of 1.
    EXPECT_EQ(f.progress()->maximum(), 1);
}

// DataBytes arrives as a signed 32-bit field, so sizes from 2 GiB up look negative; the bar must
// still get a positive range.
TEST(MusicConversionPage, ProgressStaysPositiveAndMovesForDataAbove2GiB) {
    struct Case {
        uint32_t dataBytes;
        uint32_t bytesEncoded;
        int maximum;
        int value;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 0x40000000, 0x7FFFFFFF, 0x40000000},  // the largest that fits as it is
        {0x80000000, 0x7FFFFFFF, 0x40000000, 0x3FFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    // 0x7FFFFFFF stays as is; 0x80000000 and its count 0x7FFFFFFF are both halved to 0x40000000
    // and 0x3FFFFFFF; 0xFFFFFFFF halves to 0x7FFFFFFF, so the bar still fills.
    for (const auto& c : cases) {
        MusicFixture f;
        // Stores the unsigned size in the signed field as a bit pattern.
        f.encoder.dataBytes = static_cast<int32_t>(c.dataBytes);  // as the record carries it
        f.page->setMusicFileName("/snd/long.wav");
        f.page->onStartClicked();
        EXPECT_EQ(f.progress()->maximum(), c.maximum) << c.dataBytes;
        f.encoder.bytesEncoded = c.bytesEncoded;
        f.page->onTimer2();
        EXPECT_EQ(f.progress()->value(), c.value) << c.dataBytes;
    }
}

// An open that returns 0 fails at once without starting; a run whose result is nonzero fails when
// the poll sees it end.
TEST(MusicConversionPage, FailuresShowTheFailureMessage) {
    MusicFixture f;
    f.page->setMusicFileName("/snd/not-a-wave.wav");
    f.encoder.openResult = 0;
    f.page->onStartClicked();
    EXPECT_EQ(f.app.prompter.texts().last(), "エンコード失敗");
    EXPECT_TRUE(f.window.isEnabled());
    EXPECT_FALSE(f.encoder.log.contains("start"));

    MusicFixture g;
    g.page->setMusicFileName("/snd/a.wav");
    g.page->onStartClicked();
    g.encoder.running = false;
    g.encoder.result = 2;  // the run failed part-way
    // The poll sees running false and the nonzero result, and shows the failure text.
    g.page->onTimer2();
    EXPECT_EQ(g.app.prompter.texts().last(), "エンコード失敗");
    EXPECT_TRUE(g.window.isEnabled());
}

// A stop prompt the user answers no leaves the player and the encoder untouched; a yes stops the
// player and then the encoding starts.
TEST(MusicConversionPage, APlayingOrPausedPlayerIsStoppedOnlyWhenTheUserAgrees) {
    MusicFixture f;
    f.page->setMusicFileName("/snd/a.wav");
    f.player.active = true;
    // Answers are used in order: yes to the first prompt, no to the player-stop prompt, which is
    // asked second.
    f.app.prompter.answers = {PromptAnswer::Yes, PromptAnswer::No};
    f.page->onStartClicked();
    EXPECT_EQ(f.app.prompter.asked[1].text,
              "再生中の音楽を停止しなければ変換作業ができません。停止してもよろしいですか？");
    EXPECT_FALSE(f.player.stopped);
    EXPECT_TRUE(f.encoder.log.isEmpty());

    f.app.prompter.answers = {PromptAnswer::Yes, PromptAnswer::Yes};
    f.page->onStartClicked();
    EXPECT_TRUE(f.player.stopped);
    // log holds the open first, so the start is at index 1.
    EXPECT_EQ(f.encoder.log.value(1), "start");
}

}  // namespace
}  // namespace kelvarro
