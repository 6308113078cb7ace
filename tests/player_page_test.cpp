#include "player/player_page.h"
#include "libs/player_library.h"
#include "player/play_time.h"
#include "support/app_fixture.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cstring>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// A player whose state the test sets; every call is logged.
class FakePlayer final : public PlayerLibrary {
public:
    void init() override { log << "init"; }
    void setOption(const std::array<int32_t, 4>&) override { log << "setOption"; }
    void close() override { log << "close"; }
    void free() override { log << "free"; }
    void open(const char* path, TrackInfo* info) override {
        const QString name = QString::fromUtf8(path).section('/', -1);
        log << "open " + name;
        info->TotalSeconds = totalSeconds;
    }
    void play() override { log << "play"; }
    void pause() override { log << "pause"; }
    void restart() override { log << "restart"; }
    void seek(int32_t position) override { log << QString("seek %1").arg(position); }
    int32_t getState(int32_t* position) override {
        *position = this->position;
        return state;
    }
    void getFileInfo(const char* path, TagInfo* tag, FormatInfo*) override {
        const QString name = QString::fromUtf8(path).section('/', -1);
        if (name.startsWith("tagged")) {
            std::strcpy(tag->Title, "夏の歌");
            std::strcpy(tag->Artist, "Artist");
        }
    }

    QStringList log;
    int32_t state = 1;
    int32_t position = 0;
    int32_t totalSeconds = 3725;
};

struct PlayerFixture {
    AppFixture app;
    FakePlayer player;
    PlayerPage page{app.context, &player};
    QListWidget* files = page.findChild<QListWidget*>("MusicFileList");
    QSlider* slider = page.findChild<QSlider*>("MusicPositionSlider");
    QTimer* timer = page.findChild<QTimer*>("Timer1");

    explicit PlayerFixture(const QStringList& names = {"a.mp3", "b.MP3", "c.wav"}) {
        for (const QString& name : names + QStringList{"notes.txt"}) {
            QFile file(app.dir.path() + "/" + name);
            (void)file.open(QIODevice::WriteOnly);
        }
        QSignalSpy listed(&page, &PlayerPage::folderListed);
        page.setFolder(app.dir.path());
        if (listed.isEmpty())
            listed.wait(5000);
        player.log.clear();
    }
    QString label(const char* name) { return page.findChild<QLabel*>(name)->text(); }
    QString caption(const char* name) { return page.findChild<QPushButton*>(name)->text(); }
};

TEST(PlayerPage, ListsTheFolderMusicFilesInAnyCaseWithNoneSelected) {
    PlayerFixture f;
    ASSERT_EQ(f.files->count(), 3);
    EXPECT_EQ(f.files->item(1)->text(), "b.MP3");
    EXPECT_EQ(f.files->currentRow(), -1);
    f.page.onPlayClicked();
    f.page.onNextClicked();
    f.page.onBackClicked();
    EXPECT_TRUE(f.player.log.isEmpty()) << "nothing selected: play, next and back do nothing";
}

TEST(PlayerPage, SelectionShowsTagsWithATrailingSpaceAndLeavesPlaybackAlone) {
    PlayerFixture f({"tagged.mp3", "plain.wav"});
    f.files->setCurrentRow(1);
    EXPECT_EQ(f.label("MusicInfo_Name"), "夏の歌 ");
    EXPECT_EQ(f.label("MusicInfo_Artist"), "Artist ");
    EXPECT_EQ(f.label("MusicInfo_Albam"), " ");
    f.files->setCurrentRow(0);
    EXPECT_EQ(f.label("MusicInfo_Name"), " ");
    EXPECT_TRUE(f.player.log.isEmpty());
}

TEST(PlayerPage, PlayStartsTheSelectedTrackAndSetsTimeSliderAndTimer) {
    PlayerFixture f;
    f.files->setCurrentRow(0);
    f.page.onPlayClicked();
    EXPECT_EQ(f.player.log, QStringList({"close", "open a.mp3", "play"}));
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_FALSE(f.page.isPaused());
    EXPECT_EQ(f.label("MusicAllSec"), "01:02:05");
    EXPECT_EQ(f.slider->maximum(), 3725);
    EXPECT_EQ(f.slider->singleStep(), 186);
    EXPECT_EQ(f.slider->pageStep(), 373);
    EXPECT_TRUE(f.timer->isActive());
    EXPECT_EQ(f.timer->interval(), 500);
}

TEST(PlayerPage, EnterOnAFilePlaysItAsADoubleClickDoes) {
    PlayerFixture f;
    f.files->setFocus();
    QTest::keyClick(f.files, Qt::Key_Return);
    EXPECT_TRUE(f.player.log.isEmpty()) << "no file selected";
    QTest::keyClick(f.files, Qt::Key_Down);
    QTest::keyClick(f.files, Qt::Key_Down);
    QTest::keyClick(f.files, Qt::Key_Enter);
    EXPECT_EQ(f.player.log, QStringList({"close", "open b.MP3", "play"}));
    EXPECT_TRUE(f.page.isPlaying());
}

TEST(PlayerPage, TransportFollowsTheStateTable) {
    PlayerFixture f;
    f.page.onPauseClicked();
    f.page.onStopClicked();
    EXPECT_TRUE(f.player.log.isEmpty()) << "pause and stop while idle do nothing";

    f.files->setCurrentRow(1);
    f.page.onPlayClicked();
    f.player.log.clear();
    f.page.onPauseClicked();
    EXPECT_EQ(f.player.log, QStringList({"pause"}));
    EXPECT_TRUE(f.page.isPaused());
    EXPECT_EQ(f.caption("MusicRe"), "継続");
    f.page.onStopClicked();
    EXPECT_TRUE(f.page.isPaused()) << "stop while paused does nothing";
    f.page.onPauseClicked();
    EXPECT_EQ(f.player.log, QStringList({"pause", "restart"}));
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_EQ(f.caption("MusicRe"), "一時停止");

    f.page.onPauseClicked();
    f.page.onNextClicked();
    EXPECT_EQ(f.files->currentRow(), 2);
    EXPECT_TRUE(f.page.isPlaying()) << "next while paused starts the next track";
    EXPECT_EQ(f.caption("MusicRe"), "一時停止");
    f.page.onNextClicked();
    EXPECT_EQ(f.files->currentRow(), 2) << "next does not wrap";
    f.player.log.clear();
    f.page.onStopClicked();
    EXPECT_EQ(f.player.log, QStringList({"close"}));
    EXPECT_FALSE(f.page.isPlaying());
    EXPECT_FALSE(f.timer->isActive());
    f.files->setCurrentRow(0);
    f.player.log.clear();
    f.page.onBackClicked();
    EXPECT_TRUE(f.player.log.isEmpty()) << "back on the first item does nothing";
}

TEST(PlayerPage, RunOutAdvancesToTheNextItemWithTheLargerStep) {
    PlayerFixture f;
    f.files->setCurrentRow(0);
    f.page.onPlayClicked();
    f.player.log.clear();
    f.player.state = 0;
    f.player.position = 3725;
    f.page.onTimer1();
    EXPECT_EQ(f.files->currentRow(), 1);
    EXPECT_EQ(f.player.log, QStringList({"close", "open b.MP3", "play"}));
    EXPECT_EQ(f.slider->pageStep(), 745);
    EXPECT_EQ(f.label("MusicNowSec"), "01:02:05") << "the tick shows the position it read";

    f.page.onTimer1();  // b is unplayable too: passed over one tick later
    EXPECT_EQ(f.files->currentRow(), 2);
    f.player.log.clear();
    f.page.onTimer1();  // the last item ran out: nothing starts, ticks go on
    EXPECT_EQ(f.player.log, QStringList());
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_TRUE(f.timer->isActive());
}

TEST(PlayerPage, AdvanceFollowsTheSelectionAndPausedTracksNeverAdvance) {
    PlayerFixture f;
    f.files->setCurrentRow(0);
    f.page.onPlayClicked();
    f.files->setCurrentRow(2);
    f.player.log.clear();
    f.player.state = 0;
    f.page.onTimer1();
    EXPECT_TRUE(f.player.log.isEmpty()) << "the last item is selected: nothing starts";

    PlayerFixture g;
    g.files->setCurrentRow(0);
    g.page.onPlayClicked();
    g.page.onPauseClicked();
    g.player.log.clear();
    g.player.position = 42;
    g.page.onTimer1();
    EXPECT_TRUE(g.player.log.isEmpty());
    EXPECT_EQ(g.slider->value(), 42);
    EXPECT_EQ(g.label("MusicNowSec"), "00:00:42");
    g.page.onPositionScrolled(100);
    EXPECT_TRUE(g.player.log.isEmpty()) << "a slider move while paused changes nothing";
}

// The run-out test acts once for the track that ran out: a selection made
// afterwards waits for the user, while a track heard again may run out again.
TEST(PlayerPage, ARunOutActsOnceAndALaterSelectionStartsNothing) {
    PlayerFixture f;
    f.files->setCurrentRow(2);
    f.page.onPlayClicked();
    f.player.state = 0;
    f.page.onTimer1();  // the last file ran out
    f.player.log.clear();
    f.page.show();
    QTest::mouseClick(f.files->viewport(), Qt::LeftButton, {},
                      f.files->visualItemRect(f.files->item(0)).center());
    EXPECT_EQ(f.files->currentRow(), 0);
    for (int tick = 0; tick < 3; ++tick) {
        f.page.onTimer1();
    }
    EXPECT_EQ(f.files->currentRow(), 0) << "the selection stays where the user put it";
    EXPECT_TRUE(f.player.log.isEmpty()) << "nothing starts by itself";
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_TRUE(f.timer->isActive());

    f.page.onPlayClicked();  // the user asks: the first file plays and advances as designed
    f.page.onTimer1();
    EXPECT_EQ(f.files->currentRow(), 1);

    // Selected away before the run-out: nothing starts then, nor later.
    PlayerFixture g;
    g.files->setCurrentRow(0);
    g.page.onPlayClicked();
    g.page.onTimer1();
    g.files->setCurrentRow(2);
    g.player.state = 0;
    g.page.onTimer1();
    g.files->setCurrentRow(0);
    g.player.log.clear();
    g.page.onTimer1();
    EXPECT_TRUE(g.player.log.isEmpty());

    // A seek in the finished track plays it again; its next run-out advances.
    g.page.onPositionScrolled(10);
    g.player.state = 1;
    g.page.onTimer1();
    g.player.state = 0;
    g.page.onTimer1();
    EXPECT_EQ(g.files->currentRow(), 1);
}

TEST(PlayerPage, MovingTheThumbWhilePlayingSeeks) {
    PlayerFixture f;
    f.files->setCurrentRow(0);
    f.page.onPlayClicked();
    f.player.log.clear();
    f.page.onPositionScrolled(90);
    EXPECT_EQ(f.player.log, QStringList({"pause", "seek 90", "restart"}));
    EXPECT_EQ(f.label("MusicNowSec"), "00:01:30");
    EXPECT_EQ(f.slider->pageStep(), 373);

    f.page.onStopClicked();
    f.player.log.clear();
    f.page.onPositionScrolled(30);
    EXPECT_TRUE(f.player.log.isEmpty());
    EXPECT_EQ(f.label("MusicNowSec"), "00:01:30") << "labels keep their last values";
}

TEST(PlayerPage, ConversionStopClosesTheTrackAndStopsTheTimer) {
    PlayerFixture f;
    f.files->setCurrentRow(0);
    f.page.onPlayClicked();
    f.page.onPauseClicked();
    EXPECT_TRUE(f.page.trackActive());
    f.player.log.clear();
    f.page.stopForConversion();
    EXPECT_EQ(f.player.log, QStringList({"close"}));
    EXPECT_FALSE(f.page.isPlaying());
    EXPECT_FALSE(f.page.isPaused());
    EXPECT_FALSE(f.timer->isActive());
}

}  // namespace
}  // namespace kelvarro
