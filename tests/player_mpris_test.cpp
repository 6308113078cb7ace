// The player's media keys: MPRIS calls from another process over a session
// bus of the test's own (ctest runs this under dbus-run-session), and the
// page without any bus.

#include "libs/player_library.h"
#include "player/mpris_service.h"
#include "player/player_page.h"
#include "support/app_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

#include <cstring>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// Answers with a fixed 245-second length and a playing state, and gives tags only for b.opus, so
// the other files stay untagged.
class FakePlayer final : public PlayerLibrary {
public:
    void init() override {}
    void setOption(const std::array<int32_t, 4>&) override {}
    void close() override { log << "close"; }
    void free() override {}
    void open(const char* path, TrackInfo* info) override {
        log << "open " + QString::fromUtf8(path).section('/', -1);
        // 245 seconds reaches the MPRIS metadata as a length of 245000000 microseconds.
        info->TotalSeconds = 245;
    }
    void play() override { log << "play"; }
    void pause() override { log << "pause"; }
    void restart() override { log << "restart"; }
    void seek(int32_t) override {}
    int32_t getState(int32_t* position) override {
        *position = 0;
        return 1;
    }
    void getFileInfo(const char* path, TagInfo* tag, FormatInfo*) override {
        if (QString::fromUtf8(path).endsWith("b.opus")) {
            std::strcpy(tag->Title, "夜の歌");
            std::strcpy(tag->Artist, "歌手");
            std::strcpy(tag->Album, "Album");
        }
    }
    QStringList log;
};

// Members are built in order, so page exists before files and mpris look for its children.
struct Fixture {
    AppFixture app;
    FakePlayer player;
    PlayerPage page{app.context, &player};
    QListWidget* files = page.findChild<QListWidget*>("MusicFileList");
    // The page creates its MPRIS service as a child, found here by type.
    MprisService* mpris = page.findChild<MprisService*>();

    Fixture() {
        for (const char* name : {"a.flac", "b.opus", "c.m4a"}) {
            QFile file(app.dir.path() + "/" + name);
            (void)file.open(QIODevice::WriteOnly);
        }
        QImage cover(8, 8, QImage::Format_RGB32);
        cover.fill(Qt::red);
        cover.save(app.dir.path() + "/cover.jpg", "JPG");
        // The listing may already have finished inside setFolder, so the fixture waits only while
        // no signal has been seen.
        QSignalSpy listed(&page, &PlayerPage::folderListed);
        page.setFolder(app.dir.path());
        if (listed.isEmpty())
            listed.wait(20000);
        // Clears what the listing logged, so tests see only their own calls.
        player.log.clear();
    }
};

// Runs dbus-send against the player from outside the process; the page's
// event loop answers meanwhile.  Its printed reply.
QString dbusSend(const QStringList& arguments) {
    QProcess process;
    // Waiting on the spy runs the event loop, so the page can answer the bus call while dbus-send
    // waits.
    QSignalSpy finished(&process, &QProcess::finished);
    // The call goes to the player's fixed bus name and object path, and the reply is printed so a
    // test can search it.
    process.start(QStringLiteral("dbus-send"),
                  QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                              QStringLiteral("--reply-timeout=20000"),
                              QStringLiteral("--dest=org.mpris.MediaPlayer2.kelvarro"),
                              QStringLiteral("/org/mpris/MediaPlayer2")} +
                      arguments);
    // The 30 s wait is longer than dbus-send's own 20 s reply timeout, so a hang shows up as a
    // failed reply, not a stuck test.
    EXPECT_TRUE(finished.wait(30000)) << arguments.join(' ').toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Calls a method of the Player interface with no arguments.
QString call(const char* method) {
    return dbusSend({QStringLiteral("org.mpris.MediaPlayer2.Player.") + QLatin1String(method)});
}

// Reads a property through the standard Properties.Get call.
QString property(const char* interface, const char* name) {
    return dbusSend({QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                     QStringLiteral("string:") + QLatin1String(interface),
                     QStringLiteral("string:") + QLatin1String(name)});
}

QString playerProperty(const char* name) {
    return property("org.mpris.MediaPlayer2.Player", name);
}

}  // namespace

// Every player call here comes from another process, so the bus and the page's buttons are checked
// to act on the player alike.
TEST(MediaKeys, TheBusControlsThePlayerAsItsButtonsDo) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus: run under dbus-run-session";
    Fixture f;
    ASSERT_NE(f.mpris, nullptr);
    EXPECT_EQ(f.mpris->registeredName(), "org.mpris.MediaPlayer2.kelvarro");
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        "org.mpris.MediaPlayer2.kelvarro"));
    EXPECT_TRUE(playerProperty("PlaybackStatus").contains("\"Stopped\""));
    EXPECT_TRUE(property("org.mpris.MediaPlayer2", "Identity").contains("\"Kelvarro\""));

    // Nothing selected: play/pause has nothing to start.
    call("PlayPause");
    EXPECT_TRUE(f.player.log.isEmpty());

    // With the first row selected, play/pause closes whatever was open, opens a.flac and plays it.
    f.files->setCurrentRow(0);
    call("PlayPause");
    EXPECT_EQ(f.player.log, QStringList({"close", "open a.flac", "play"}));
    EXPECT_TRUE(f.page.isPlaying());
    EXPECT_TRUE(playerProperty("PlaybackStatus").contains("\"Playing\""));

    f.player.log.clear();
    call("PlayPause");
    EXPECT_EQ(f.player.log, QStringList({"pause"}));
    EXPECT_TRUE(playerProperty("PlaybackStatus").contains("\"Paused\""));
    // Play on a paused track resumes it with restart, not a new open.
    call("Play");
    EXPECT_EQ(f.player.log, QStringList({"pause", "restart"}));

    f.player.log.clear();
    call("Next");
    EXPECT_EQ(f.player.log, QStringList({"close", "open b.opus", "play"}));
    const QString metadata = playerProperty("Metadata");
    EXPECT_TRUE(metadata.contains("\"夜の歌\"")) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains("\"歌手\"")) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains("\"Album\"")) << metadata.toStdString();
    // 245 seconds written as microseconds.
    EXPECT_TRUE(metadata.contains("int64 245000000")) << metadata.toStdString();
    const QString coverUrl = QUrl::fromLocalFile(f.app.dir.path() + "/cover.jpg").toString();
    // cover.jpg written beside the tracks is given as the art URL.
    EXPECT_TRUE(metadata.contains(coverUrl)) << metadata.toStdString();

    f.player.log.clear();
    call("Previous");
    EXPECT_EQ(f.player.log, QStringList({"close", "open a.flac", "play"}));
    // Without a title tag, the file name stands as the title.
    EXPECT_TRUE(playerProperty("Metadata").contains("\"a.flac\"")) << "untagged: the file name";

    f.player.log.clear();
    call("Stop");
    EXPECT_EQ(f.player.log, QStringList({"close"}));
    EXPECT_FALSE(f.page.isPlaying());
    EXPECT_TRUE(playerProperty("PlaybackStatus").contains("\"Stopped\""));
}

// Two players on one bus: the first keeps the plain name, the second takes a name with an instance
// suffix, and destroying the first releases the plain name.
TEST(MediaKeys, ASecondPlayerTakesAnInstanceNameAndTheFirstNameReturnsOnClose) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus: run under dbus-run-session";
    auto first = std::make_unique<Fixture>();
    Fixture second;
    EXPECT_EQ(first->mpris->registeredName(), "org.mpris.MediaPlayer2.kelvarro");
    EXPECT_TRUE(
        second.mpris->registeredName().startsWith("org.mpris.MediaPlayer2.kelvarro.instance"));
    // Destroys the first page, and with it its MPRIS service.
    first.reset();
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        "org.mpris.MediaPlayer2.kelvarro"));
}

// Without a bus the service registers no name, playback still works and no prompt is shown.
TEST(NoSessionBus, ThePagePlaysWithoutMediaKeysAndWithoutAMessage) {
    // ctest points the session bus address at nothing for this test.
    Fixture f;
    ASSERT_NE(f.mpris, nullptr);
    // An empty registered name stands for no name on the bus.
    EXPECT_TRUE(f.mpris->registeredName().isEmpty());
    f.files->setCurrentRow(1);
    f.page.onPlayClicked();
    EXPECT_EQ(f.player.log, QStringList({"close", "open b.opus", "play"}));
    f.page.onPauseClicked();
    f.page.onStopClicked();
    EXPECT_TRUE(f.app.prompter.asked.isEmpty());
}

}  // namespace kelvarro
