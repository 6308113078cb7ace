#include "core/player_control.h"
#include "libs/encoder_library.h"
#include "support/app_fixture.h"
#include "tools/music_conversion_page.h"
#include "tools/wma_options.h"

#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstring>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

class FakeEncoder final : public EncoderLibrary {
public:
    void init() override { log << "init"; }
    void encodeStop() override { log << "stop"; }
    void free() override { log << "free"; }
    int32_t encodeOpen(const char* wav, const char* wma, EncodeInfo* info,
                       const WmaOptions* options) override {
        log << QString("open %1 -> %2").arg(QString::fromUtf8(wav), QString::fromUtf8(wma));
        lastOptions = *options;
        info->DataBytes = dataBytes;
        return openResult;
    }
    int32_t encodeStart() override {
        log << "start";
        return 1;
    }
    int32_t getEncodeState(uint32_t* bytes) override {
        *bytes = bytesEncoded;
        return running ? 1 : 0;
    }
    int32_t getEncodeResult() override { return result; }

    QStringList log;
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
    void stopForConversion() override { stopped = true, active = false; }
    bool active = false;
    bool stopped = false;
};

struct MusicFixture {
    AppFixture app;
    FakeEncoder encoder;
    FakePlayerControl player;
    QWidget window;
    MusicConversionPage* page;
    MusicFixture() {
        app.context.mainWindow = &window;
        page = new MusicConversionPage(app.context, &encoder, &player, &window);
    }
    QPushButton* start() { return page->findChild<QPushButton*>("StartMusic"); }
    QProgressBar* progress() { return page->findChild<QProgressBar*>("WorkMusicProgress"); }
    QTimer* timer() { return page->findChild<QTimer*>("Timer2"); }
};

TEST(MusicConversionPage, OnlyAnExactWavExtensionEnablesTheButton) {
    MusicFixture f;
    EXPECT_FALSE(f.start()->isEnabled());
    f.page->setMusicFileName("/snd/a.WAV");
    EXPECT_FALSE(f.start()->isEnabled());
    f.page->setMusicFileName("/snd/a.wav");
    EXPECT_TRUE(f.start()->isEnabled());
    f.page->setMusicFileName("/snd/b.mp3");
    EXPECT_TRUE(f.start()->isEnabled()) << "other text leaves the button as it was";
    f.page->setMusicFileName("");
    EXPECT_FALSE(f.start()->isEnabled());
}

TEST(MusicConversionPage, OtherConversionsCannotBeChosen) {
    MusicFixture f;
    EXPECT_TRUE(f.page->findChild<QRadioButton*>("MusicType_0")->isChecked());
    EXPECT_FALSE(f.page->findChild<QRadioButton*>("MusicType_1")->isEnabled());
    EXPECT_FALSE(f.page->findChild<QRadioButton*>("MusicType_2")->isEnabled());
}

TEST(MusicConversionPage, EncodesIntoTheMusicFolderAndReportsTheEnd) {
    MusicFixture f;
    f.page->setMusicFileName("/snd/take 1.wav");
    f.page->onStartClicked();
    EXPECT_EQ(f.encoder.log, QStringList({"open /snd/take 1.wav -> " + f.app.programFolder.path() +
                                              "/Music/take 1.wma",
                                          "start"}));
    EXPECT_EQ(f.encoder.lastOptions.OutputBitrate, 128);
    EXPECT_EQ(f.encoder.lastOptions.OutputSampleRate, 44100);
    EXPECT_EQ(f.encoder.lastOptions.OutputChannels, 2);
    EXPECT_EQ(f.encoder.lastOptions.OutputMode, 1);
    EXPECT_EQ(f.encoder.lastOptions.UseDrm, 0);
    EXPECT_EQ(f.progress()->maximum(), 40000);
    EXPECT_FALSE(f.page->findChild<QWidget*>("StartMusic")->isEnabled());
    EXPECT_TRUE(f.page->findChild<QWidget*>("StopMusicButton")->isEnabled());
    EXPECT_EQ(f.timer()->interval(), 200);

    f.encoder.bytesEncoded = 16384;
    f.page->onTimer2();
    EXPECT_EQ(f.progress()->value(), 16384);
    f.encoder.running = false;
    f.page->onTimer2();
    EXPECT_EQ(f.app.prompter.asked.last().text, "[Wav]→[Wma] エンコードに成功しました。");
    EXPECT_EQ(f.app.prompter.asked.last().title, "Kelvarro");
    EXPECT_FALSE(f.timer()->isActive());
    EXPECT_TRUE(f.window.isEnabled());
    EXPECT_EQ(f.progress()->value(), 0);
    EXPECT_EQ(f.progress()->maximum(), 1);
}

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
    for (const auto& c : cases) {
        MusicFixture f;
        f.encoder.dataBytes = static_cast<int32_t>(c.dataBytes);  // as the record carries it
        f.page->setMusicFileName("/snd/long.wav");
        f.page->onStartClicked();
        EXPECT_EQ(f.progress()->maximum(), c.maximum) << c.dataBytes;
        f.encoder.bytesEncoded = c.bytesEncoded;
        f.page->onTimer2();
        EXPECT_EQ(f.progress()->value(), c.value) << c.dataBytes;
    }
}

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
    g.page->onTimer2();
    EXPECT_EQ(g.app.prompter.texts().last(), "エンコード失敗");
    EXPECT_TRUE(g.window.isEnabled());
}

TEST(MusicConversionPage, APlayingOrPausedPlayerIsStoppedOnlyWhenTheUserAgrees) {
    MusicFixture f;
    f.page->setMusicFileName("/snd/a.wav");
    f.player.active = true;
    f.app.prompter.answers = {PromptAnswer::Yes, PromptAnswer::No};
    f.page->onStartClicked();
    EXPECT_EQ(f.app.prompter.asked[1].text,
              "再生中の音楽を停止しなければ変換作業ができません。停止してもよろしいですか？");
    EXPECT_FALSE(f.player.stopped);
    EXPECT_TRUE(f.encoder.log.isEmpty());

    f.app.prompter.answers = {PromptAnswer::Yes, PromptAnswer::Yes};
    f.page->onStartClicked();
    EXPECT_TRUE(f.player.stopped);
    EXPECT_EQ(f.encoder.log.value(1), "start");
}

}  // namespace
}  // namespace kelvarro
