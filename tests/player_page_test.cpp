/*
 * Tests the player page against a fake player library whose state, position, length and cover the
 * test sets and whose calls are all logged. A fixture writes music and non-music files to a
 * temporary folder, lists it and waits for the listing. Selection shows tags and cover without
 * touching playback, while the transport buttons, the seek slider and onTimer1 drive the player
 * through the logged calls. Volume and folder are kept in QSettings, and the folder is watched so
 * the list follows files added or removed while the selection and playing track are kept.
 */
#include "player/player_page.h"
#include "libs/player_library.h"
#include "player/folder_lister.h"
#include "player/play_time.h"
#include "support/app_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// A player whose state the test sets; every call is logged.
class FakePlayer final : public PlayerLibrary {
public:
    // Each call records one line in log, in the order made, so a test can compare the whole
    // sequence.
    void init() override { log << "init"; }
    void setOption(const std::array<int32_t, 4>& option) override {
        log << QString("setOption %1 %2 %3 %4")
                   .arg(option[0])
                   .arg(option[1])
                   .arg(option[2])
                   .arg(option[3]);
    }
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
    // state is returned as the player's state: 1 keeps the track going and 0 makes onTimer1 treat
    // it as run out.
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

    // Returns the size needed for the picture and copies it only into a buffer at least that
    // large, so a caller can ask for the size with a null buffer first.
    int32_t getCoverArt(const char* path, void* buffer, int32_t size, char*) override {
        const QString name = QString::fromUtf8(path).section('/', -1);
        if (!name.startsWith("covered")) {
            return 0;
        }
        const auto needed = static_cast<int32_t>(cover.size());
        if (buffer != nullptr && size >= needed) {
            std::memcpy(buffer, cover.constData(), cover.size());
        }
        return needed;
    }

    QStringList log;
    QByteArray cover;
    int32_t state = 1;
    int32_t position = 0;
    // 3725 seconds shows as 01:02:05 and gives slider steps of 186, 373 and 745.
    int32_t totalSeconds = 3725;
};

struct PlayerFixture {
    AppFixture app;
    FakePlayer player;
    PlayerPage page{app.context, &player};
    QListWidget* files = page.findChild<QListWidget*>("MusicFileList");
    QSlider* slider = page.findChild<QSlider*>("MusicPositionSlider");
    QTimer* timer = page.findChild<QTimer*>("Timer1");

    // notes.txt is always added to check that files without a music extension stay out of the
    // list.
    explicit PlayerFixture(const QStringList& names = {"a.mp3", "b.MP3", "c.wav"}) {
        for (const QString& name : names + QStringList{"notes.txt"}) {
            QFile file(app.dir.path() + "/" + name);
            (void)file.open(QIODevice::WriteOnly);
        }
        QSignalSpy listed(&page, &PlayerPage::folderListed);
        page.setFolder(app.dir.path());
        // The listing may have finished inside setFolder already, so the fixture waits only while
        // no signal has been seen.
        if (listed.isEmpty())
            listed.wait(5000);
        player.log.clear();
    }
    QString label(const char* name) { return page.findChild<QLabel*>(name)->text(); }
    QString caption(const char* name) { return page.findChild<QPushButton*>(name)->text(); }
    QString path(const QString& name) const { return app.dir.path() + "/" + name; }
    void touch(const QString& name) {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    QStringList shownFiles() const {
        QStringList names;
        for (int row = 0; row < files->count(); ++row) {
            names << files->item(row)->text();
        }
        return names;
    }
    QStringList shownFolders() const {
        auto* dir = page.findChild<QListWidget*>("MusicDir");
        QStringList names;
        for (int row = 0; row < dir->count(); ++row) {
            // Folder entries may carry padding, so they are trimmed before comparing.
            names << dir->item(row)->text().trimmed();
        }
        return names;
    }
};

// Remembered settings of the player, cleared before and after a test that
// stores them, so no other test starts from them.
struct PlayerSettings {
    // Removing the whole player group before and after keeps stored volume and folder from
    // reaching other tests.
    PlayerSettings() { QSettings().remove("player"); }
    ~PlayerSettings() { QSettings().remove("player"); }
};

// A generous deadline: the folder watch and the listing run in the background.
constexpr int kDeadlineMs = 20000;

// The x of a horizontal slider's thumb centre at value, as the style lays it out.
int xForValue(const QSlider& slider, int value) {
    // The option is filled from the slider as the slider itself would fill it, so the style
    // returns the same groove and handle rects.
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.singleStep = slider.singleStep();
    option.pageStep = slider.pageStep();
    option.subControls = QStyle::SC_All;
    const QRect groove = slider.style()->subControlRect(QStyle::CC_Slider, &option,
                                                        QStyle::SC_SliderGroove, &slider);
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option,
                                                        QStyle::SC_SliderHandle, &slider);
    // The thumb centre is the groove start plus half the handle, plus the value's offset along the
    // travel, which is the groove width less the handle width.
    return groove.x() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(), value,
                                           groove.width() - handle.width());
}

// The seconds one pixel of the slider's groove stands for, rounded up, plus one.
int secondsPerPixel(const QSlider& slider) {
    // span is the pixel distance from minimum to maximum; max(span, 1) keeps the division off
    // zero.
    const int span = xForValue(slider, slider.maximum()) - xForValue(slider, slider.minimum());
    // For 3725 seconds over 300 pixels: 3725 / 300 = 12, plus 2 gives 14, at least one pixel's
    // worth of seconds.
    return slider.maximum() / std::max(span, 1) + 2;
}

// The position of the one seek the log holds between a pause and a restart.
int loggedSeek(const QStringList& log) {
    // A seek must come as exactly pause, seek N, restart; any other log fails and gives -1.
    if (log.size() != 3 || log[0] != "pause" || log[2] != "restart" ||
        !log[1].startsWith("seek ")) {
        ADD_FAILURE() << "not one seek: " << log.join(", ").toStdString();
        return -1;
    }
    // mid(5) skips "seek ", leaving the number.
    return log[1].mid(5).toInt();
}

TEST(PlayerPage, ListsTheFolderMusicFilesInAnyCaseWithNoneSelected) {
    PlayerFixture f;
    // notes.txt is left out, so only the three music files are listed.
    ASSERT_EQ(f.files->count(), 3);
    EXPECT_EQ(f.files->item(1)->text(), "b.MP3");
    // No row is selected after a listing.
    EXPECT_EQ(f.files->currentRow(), -1);
    f.page.onPlayClicked();
    f.page.onNextClicked();
    f.page.onBackClicked();
    EXPECT_TRUE(f.player.log.isEmpty()) << "nothing selected: play, next and back do nothing";
}

TEST(PlayerPage, ListsEveryMusicFormatInAnyCase) {
    // k.m4b, l.flac.part, m.aiffx and nflac carry no listed extension, so they must be left out.
    PlayerFixture f({"a.FLAC", "b.ogg", "c.Oga", "d.opus", "e.M4A", "f.wma", "g.AIF", "h.aiff",
                     "i.mp3", "j.Wav", "k.m4b", "l.flac.part", "m.aiffx", "nflac"});
    // The list keeps the alphabetical order of the names.
    EXPECT_EQ(f.shownFiles(), QStringList({"a.FLAC", "b.ogg", "c.Oga", "d.opus", "e.M4A", "f.wma",
                                           "g.AIF", "h.aiff", "i.mp3", "j.Wav"}));
}

// Encodes a plain image in memory, so covers can be made in any size and format.
QByteArray encodedImage(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST(PlayerPage, CoverShowsBesideTheTagsScaledToItsBoxKeepingItsAspect) {
    // A 400x200 picture fits a 96x96 box as 96x48, and a 30x60 picture as 48x96.
    PlayerFixture f({"covered.flac", "plain.opus", "covered-broken.m4a"});
    auto* cover = f.page.findChild<QLabel*>("MusicInfo_Cover");
    ASSERT_NE(cover, nullptr);
    // A hidden cover label counts as no cover, whatever pixmap it still holds.
    auto shown = [&] { return cover->isVisibleTo(&f.page) ? cover->pixmap().size() : QSize(); };
    f.player.cover = encodedImage(400, 200, "PNG");
    f.files->setCurrentRow(0);
    // Setting the row alone loads the cover, without any play.
    EXPECT_EQ(shown(), QSize(96, 48)) << "embedded, wide";
    EXPECT_EQ(f.page.cover().size(), QSize(400, 200));
    // The embedded picture goes to one cache file for the shell to show.
    const QString cached = f.page.coverFile();
    ASSERT_FALSE(cached.isEmpty());
    QFile cache(cached);
    ASSERT_TRUE(cache.open(QIODevice::ReadOnly));
    EXPECT_EQ(cache.readAll(), f.player.cover);

    // Row 2 is plain.opus in the alphabetical order, which has no embedded picture.
    f.files->setCurrentRow(2);
    EXPECT_EQ(shown(), QSize()) << "plain: nothing embedded, nothing beside";
    EXPECT_TRUE(f.page.cover().isNull());
    EXPECT_TRUE(f.page.coverFile().isEmpty());

    // Pictures beside the track, in any case; cover.jpg before folder.jpg,
    // and an embedded picture that is no image gives way to them.
    struct Case {
        QStringList files;  // written beside the tracks: cover 30x60, folder 60x30
        QString track;
        QSize expected;
        QString expectedFile;  // the cover's file; empty for the cache
    };
    const Case cases[] = {
        {{"FOLDER.jpg"}, "plain.opus", {96, 48}, "FOLDER.jpg"},
        {{"FOLDER.jpg", "Cover.JPG"}, "plain.opus", {48, 96}, "Cover.JPG"},
        {{"FOLDER.jpg", "Cover.JPG"}, "covered-broken.m4a", {48, 96}, "Cover.JPG"},
        {{"FOLDER.jpg", "Cover.JPG"}, "covered.flac", {96, 48}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.files.join(",") + " " + c.track).toStdString());
        for (const QString& name : c.files) {
            QFile file(f.path(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Files whose names start with C are 30x60, the others 60x30, so the shown size tells
            // which file was used.
            file.write(name.startsWith("C") ? encodedImage(30, 60, "JPG")
                                            : encodedImage(60, 30, "JPG"));
        }
        // broken tracks embed bytes that are no image, which must give way to the pictures beside
        // them.
        f.player.cover = c.track.contains("broken") ? QByteArray("not a picture")
                                                    : encodedImage(400, 200, "PNG");
        // Clearing the row first makes the next setCurrentRow a change even when the row is the
        // same.
        f.files->setCurrentRow(-1);
        f.files->setCurrentRow(static_cast<int>(f.shownFiles().indexOf(c.track)));
        EXPECT_EQ(shown(), c.expected);
        const QFileInfo file(f.page.coverFile());
        if (c.expectedFile.isEmpty()) {
            // An embedded cover is served from the cache, not from the track's folder.
            EXPECT_NE(file.absolutePath(), f.app.dir.path());
        } else {
            EXPECT_EQ(file.filePath(), f.path(c.expectedFile));
        }
    }
    // Loading covers must not touch playback.
    EXPECT_TRUE(f.player.log.isEmpty());
}

TEST(PlayerPage, SelectionShowsTagsWithATrailingSpaceAndLeavesPlaybackAlone) {
    PlayerFixture f({"tagged.mp3", "plain.wav"});
    f.files->setCurrentRow(1);
    // Tags show with a trailing space, and a missing tag as a single space.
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
    // Play always closes before it opens, even with nothing open.
    EXPECT_EQ(f.player.log, QStringList({"close", "open a.mp3", "play"}));
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_FALSE(f.page.isPaused());
    EXPECT_EQ(f.label("MusicAllSec"), "01:02:05");
    EXPECT_EQ(f.slider->maximum(), 3725);
    // singleStep is the length over 20 (186) and pageStep the length over 10 (373).
    EXPECT_EQ(f.slider->singleStep(), 186);
    EXPECT_EQ(f.slider->pageStep(), 373);
    EXPECT_TRUE(f.timer->isActive());
    // The position is polled every 500 ms while a track is active.
    EXPECT_EQ(f.timer->interval(), 500);
}

TEST(PlayerPage, EnterOnAFilePlaysItAsADoubleClickDoes) {
    PlayerFixture f;
    f.files->setFocus();
    QTest::keyClick(f.files, Qt::Key_Return);
    EXPECT_TRUE(f.player.log.isEmpty()) << "no file selected";
    QTest::keyClick(f.files, Qt::Key_Down);
    QTest::keyClick(f.files, Qt::Key_Down);
    // Two Down presses from no selection land on row 1, b.MP3; Return and Enter both play.
    QTest::keyClick(f.files, Qt::Key_Enter);
    EXPECT_EQ(f.player.log, QStringList({"close", "open b.MP3", "play"}));
    EXPECT_TRUE(f.page.isPlaying());
}

TEST(PlayerPage, TransportFollowsTheStateTable) {
    PlayerFixture f;
    // Pause and stop with no track do nothing.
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
    // Stop while paused changes nothing; only resuming or another track leaves the pause.
    EXPECT_TRUE(f.page.isPaused()) << "stop while paused does nothing";
    f.page.onPauseClicked();
    // A second pause press resumes with restart.
    EXPECT_EQ(f.player.log, QStringList({"pause", "restart"}));
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_EQ(f.caption("MusicRe"), "一時停止");

    f.page.onPauseClicked();
    // Next while paused starts row 2 playing.
    f.page.onNextClicked();
    EXPECT_EQ(f.files->currentRow(), 2);
    EXPECT_TRUE(f.page.isPlaying()) << "next while paused starts the next track";
    EXPECT_EQ(f.caption("MusicRe"), "一時停止");
    f.page.onNextClicked();
    // On the last row next stays put.
    EXPECT_EQ(f.files->currentRow(), 2) << "next does not wrap";
    f.player.log.clear();
    f.page.onStopClicked();
    EXPECT_EQ(f.player.log, QStringList({"close"}));
    EXPECT_FALSE(f.page.isPlaying());
    EXPECT_FALSE(f.timer->isActive());
    f.files->setCurrentRow(0);
    f.player.log.clear();
    // Back on row 0 has no row before it.
    f.page.onBackClicked();
    EXPECT_TRUE(f.player.log.isEmpty()) << "back on the first item does nothing";
}

// A run-out (state 0) starts the next row with a page step of the length over 5 (745); the next
// tick passes over a track that is also at state 0.
TEST(PlayerPage, RunOutAdvancesToTheNextItemWithTheLargerStep) {
    PlayerFixture f;
    f.files->setCurrentRow(0);
    f.page.onPlayClicked();
    f.player.log.clear();
    f.player.state = 0;
    f.player.position = 3725;
    // The tick reads position 3725 and shows it before it advances.
    f.page.onTimer1();
    EXPECT_EQ(f.files->currentRow(), 1);
    EXPECT_EQ(f.player.log, QStringList({"close", "open b.MP3", "play"}));
    EXPECT_EQ(f.slider->pageStep(), 745);
    EXPECT_EQ(f.label("MusicNowSec"), "01:02:05") << "the tick shows the position it read";

    // The fake still returns state 0, so b counts as run out too.
    f.page.onTimer1();  // b is unplayable too: passed over one tick later
    EXPECT_EQ(f.files->currentRow(), 2);
    f.player.log.clear();
    // Past the last row no track starts, but the page stays playing and keeps ticking.
    f.page.onTimer1();  // the last item ran out: nothing starts, ticks go on
    EXPECT_EQ(f.player.log, QStringList());
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_TRUE(f.timer->isActive());
}

// Run-out starts the row after the current selection, not after the playing track; a paused track
// only shows its position.
TEST(PlayerPage, AdvanceFollowsTheSelectionAndPausedTracksNeverAdvance) {
    PlayerFixture f;
    f.files->setCurrentRow(0);
    f.page.onPlayClicked();
    f.files->setCurrentRow(2);
    f.player.log.clear();
    f.player.state = 0;
    // The last row is selected, so no row follows it.
    f.page.onTimer1();
    EXPECT_TRUE(f.player.log.isEmpty()) << "the last item is selected: nothing starts";

    PlayerFixture g;
    g.files->setCurrentRow(0);
    g.page.onPlayClicked();
    g.page.onPauseClicked();
    g.player.log.clear();
    g.player.position = 42;
    // While paused the tick still moves the slider and label to position 42.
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
    // The last file runs out first; a click that moves the selection afterwards must not start
    // anything.
    PlayerFixture f;
    f.files->setCurrentRow(2);
    f.page.onPlayClicked();
    f.player.state = 0;
    f.page.onTimer1();  // the last file ran out
    f.player.log.clear();
    f.page.show();
    // A real mouse click is used so the selection changes as a user makes it.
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

    // After the user's own play, the next run-out advances from row 0 to row 1.
    f.page.onPlayClicked();  // the user asks: the first file plays and advances as designed
    f.page.onTimer1();
    EXPECT_EQ(f.files->currentRow(), 1);

    // Selected away before the run-out: nothing starts then, nor later.
    PlayerFixture g;
    // Row 2 is selected while row 0 plays, so its run-out has no next row to start.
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
    // A seek while playing is done as pause, seek, restart, and the label follows at once; 90 s
    // shows as 00:01:30.
    f.page.onPositionScrolled(90);
    EXPECT_EQ(f.player.log, QStringList({"pause", "seek 90", "restart"}));
    EXPECT_EQ(f.label("MusicNowSec"), "00:01:30");
    // A seek keeps the normal page step of the length over 10.
    EXPECT_EQ(f.slider->pageStep(), 373);

    f.page.onStopClicked();
    f.player.log.clear();
    // With no track active, moving the slider neither seeks nor changes the labels.
    f.page.onPositionScrolled(30);
    EXPECT_TRUE(f.player.log.isEmpty());
    EXPECT_EQ(f.label("MusicNowSec"), "00:01:30") << "labels keep their last values";
}

TEST(PlayerPage, ConversionStopClosesTheTrackAndStopsTheTimer) {
    PlayerFixture f;
    f.files->setCurrentRow(0);
    f.page.onPlayClicked();
    f.page.onPauseClicked();
    // A paused track still counts as active, so conversion must stop it.
    EXPECT_TRUE(f.page.trackActive());
    f.player.log.clear();
    // Closes the track whether it was playing or paused, and stops the timer.
    f.page.stopForConversion();
    EXPECT_EQ(f.player.log, QStringList({"close"}));
    EXPECT_FALSE(f.page.isPlaying());
    EXPECT_FALSE(f.page.isPaused());
    EXPECT_FALSE(f.timer->isActive());
}

TEST(PlayerPage, AClickOnTheSeekBarSeeksThereWhileDragsAndKeysStillWork) {
    PlayerFixture f;
    f.files->setCurrentRow(0);
    f.page.onPlayClicked();
    // Stops the tick so no polled position moves the thumb during the test.
    f.timer->stop();  // no tick moves the thumb behind the test's back
    f.page.resize(640, 360);
    f.page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.page));
    // Clicks can land only on whole pixels, so a seek may miss its value by up to this many
    // seconds.
    const int tolerance = secondsPerPixel(*f.slider);
    const int y = f.slider->height() / 2;

    // A page step from 0 would end at 373: the click lands far from there.
    f.player.log.clear();
    // A click at 2800 seeks there; a page step from 0 would have stopped at 373.
    QTest::mouseClick(f.slider, Qt::LeftButton, {}, QPoint(xForValue(*f.slider, 2800), y));
    const int clicked = loggedSeek(f.player.log);
    EXPECT_NEAR(clicked, 2800, tolerance);
    EXPECT_EQ(f.slider->value(), clicked);
    EXPECT_EQ(f.label("MusicNowSec"), FormatPlayTime(clicked));

    f.player.log.clear();
    QTest::keyClick(f.slider, Qt::Key_Right);
    // One Right key moves one single step of 186 from the clicked value.
    EXPECT_EQ(loggedSeek(f.player.log), clicked + 186) << "a key still moves one step";

    // Pressing the thumb and dragging it seeks where it is let go.
    f.player.log.clear();
    const QPoint thumb(xForValue(*f.slider, f.slider->value()), y);
    const QPoint target(xForValue(*f.slider, 1000), y);
    QTest::mousePress(f.slider, Qt::LeftButton, {}, thumb);
    // A move with the left button held drags the thumb to the target.
    QMouseEvent move(QEvent::MouseMove, target, f.slider->mapToGlobal(target), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.slider, &move);
    QTest::mouseRelease(f.slider, Qt::LeftButton, {}, target);
    ASSERT_GE(f.player.log.size(), 3);
    // Only the last three log entries are checked, so any seeks made during the drag are ignored.
    EXPECT_NEAR(loggedSeek(f.player.log.mid(f.player.log.size() - 3)), 1000, tolerance);
}

TEST(PlayerPage, VolumeReachesTheOptionRecordWithTheOtherFieldsKept) {
    PlayerSettings settings;
    PlayerFixture f;
    auto* volume = f.page.findChild<QSlider*>("MusicVolumeSlider");
    ASSERT_NE(volume, nullptr);
    // With nothing stored the volume starts at 100 percent.
    EXPECT_EQ(volume->value(), 100) << "full volume when nothing is remembered";
    volume->setValue(40);
    // No option record exists before applyPlayerOption, so volume changes are held back until
    // then.
    EXPECT_TRUE(f.player.log.isEmpty()) << "before start-up sets the options, none are sent";
    // The record's first field is replaced by the volume scaled to 0..128, rounded: 40 percent
    // gives 51; the other fields are kept.
    f.page.applyPlayerOption({128, 30, 5, 0});
    EXPECT_EQ(f.player.log, QStringList({"setOption 51 30 5 0"}));

    const struct {
        int percent;
        int volume;
    } cases[] = {{0, 0}, {1, 1}, {50, 64}, {99, 127}, {100, 128}, {73, 93}};
    for (const auto& c : cases) {
        f.player.log.clear();
        volume->setValue(c.percent);
        EXPECT_EQ(f.player.log, QStringList({QString("setOption %1 30 5 0").arg(c.volume)}))
            << c.percent << "%";
    }
    f.player.log.clear();
    volume->setFocus();
    // One Left press from 73 gives 68 percent, which is 87.04 and gives 87.
    QTest::keyClick(volume, Qt::Key_Left);
    EXPECT_EQ(f.player.log, QStringList({"setOption 87 30 5 0"})) << "68 %, by keyboard";
}

TEST(PlayerPage, VolumeAndFolderAreRememberedForTheNextStart) {
    PlayerSettings settings;
    QTemporaryDir music;
    // Made first: a fixture starts from nothing remembered.
    AppFixture app;
    FakePlayer player;
    {
        PlayerFixture f;
        f.page.findChild<QSlider*>("MusicVolumeSlider")->setValue(35);
        f.page.setFolder(music.path());
    }
    {
        PlayerPage page(app.context, &player);
        EXPECT_EQ(page.folder(), music.path());
        EXPECT_EQ(page.volumePercent(), 35);
        // 35 percent is 44.8, which rounds to 45.
        page.applyPlayerOption({128, 30, 5, 0});
        EXPECT_EQ(player.log, QStringList({"setOption 45 30 5 0"}));
        // The remembered folder is listed, and stays once found.
        QSignalSpy listed(&page, &PlayerPage::folderListed);
        // A remembered folder is listed after construction, so the listing signal comes later.
        ASSERT_TRUE(listed.wait(kDeadlineMs));
        EXPECT_EQ(page.folder(), music.path());
    }

    // A folder gone by the next start gives way to the start folder; stored
    // values out of range or not numbers give the default volume.
    const QString gone = music.path();
    // Removing the folder makes the stored path stale for the loop below.
    music.remove();
    for (const QVariant& stored : {QVariant(250), QVariant(-3), QVariant("loud")}) {
        QSettings().setValue(PlayerPage::volumeKey(), stored);
        QSettings().setValue(PlayerPage::folderKey(), gone);
        PlayerPage page(app.context, &player);
        // The stale folder is replaced by the current folder in the background, so the test waits
        // for that.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page.folder() != gone; }, kDeadlineMs));
        EXPECT_EQ(page.folder(), QDir::currentPath());
        // 250 and "loud" give 100, while -3 gives 0.
        EXPECT_EQ(page.volumePercent(), stored == QVariant(-3) ? 0 : 100)
            << stored.toString().toStdString();
    }
}

TEST(PlayerPage, TheListFollowsTheFolderKeepingTheSelectionAndThePlayingTrack) {
    PlayerFixture f;
    f.files->setCurrentRow(1);
    f.page.onPlayClicked();
    f.player.log.clear();

    // The file is named to sort first, so the rows move under the selection.
    f.touch("0 first.mp3");
    f.touch("more notes.txt");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.shownFiles().contains("0 first.mp3"); }, kDeadlineMs));
    EXPECT_EQ(f.shownFiles(), QStringList({"0 first.mp3", "a.mp3", "b.MP3", "c.wav"}));
    // The selection follows its file to its new row.
    EXPECT_EQ(f.files->currentItem()->text(), "b.MP3") << "the selection stays on its file";
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_TRUE(f.player.log.isEmpty()) << "nothing is read, stopped or started again";

    ASSERT_TRUE(QFile::remove(f.path("a.mp3")));
    // A new subfolder appears in the folder list as the files change.
    ASSERT_TRUE(QDir(f.app.dir.path()).mkdir("new songs"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !f.shownFiles().contains("a.mp3") && f.shownFolders().contains("new songs"); },
        kDeadlineMs));
    EXPECT_EQ(f.shownFiles(), QStringList({"0 first.mp3", "b.MP3", "c.wav"}));
    EXPECT_EQ(f.files->currentItem()->text(), "b.MP3");
    f.page.onNextClicked();
    EXPECT_EQ(f.player.log, QStringList({"close", "open c.wav", "play"}))
        << "the transport goes on from the kept selection";

    // The playing file itself removed: no selection is left, playback goes on.
    f.player.log.clear();
    ASSERT_TRUE(QFile::remove(f.path("c.wav")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.shownFiles().contains("c.wav"); }, kDeadlineMs));
    // With the selected file gone, no row is selected, yet the open track keeps playing.
    EXPECT_EQ(f.files->currentRow(), -1);
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_TRUE(f.player.log.isEmpty());

    // Another folder shown is followed in its place.
    QTemporaryDir other;
    QSignalSpy listed(&f.page, &PlayerPage::folderListed);
    // Changing folders moves the watch to the new folder.
    f.page.setFolder(other.path());
    ASSERT_TRUE(listed.wait(kDeadlineMs));
    QFile added(other.path() + "/added.wav");
    ASSERT_TRUE(added.open(QIODevice::WriteOnly));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return f.shownFiles() == QStringList({"added.wav"}); }, kDeadlineMs));
}

TEST(PlayerPage, ABurstOfNewFilesIsListedAFewTimesNotOncePerFile) {
    // Starts from an empty folder, so every listed file is one the test made.
    PlayerFixture f(QStringList{});
    auto* lister = f.page.findChild<FolderLister*>();
    ASSERT_NE(lister, nullptr);
    // started counts each listing run.
    QSignalSpy listings(lister, &FolderLister::started);
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        f.touch(QString("track %1.mp3").arg(i));
        // Each change reaches the page before the next one is made.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.files->count() == kFiles; }, kDeadlineMs));
    // Seen one by one, the changes would start a listing each.
    EXPECT_LT(listings.count(), kFiles / 10);
}

}  // namespace
}  // namespace kelvarro
