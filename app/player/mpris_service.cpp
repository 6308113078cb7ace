/*
 * Publishes the player page on the D-Bus session bus as an MPRIS media player, so desktop controls
 * can show and steer playback. registerOnSessionBus opens a private named connection, exports the
 * root and player adaptors on one object, and takes the base service name or, when that is held, a
 * per-process name. The player adaptor answers property reads through MprisService and the page,
 * and turns method calls into the page's button handlers. Each playbackChanged from the page bumps
 * a track counter when the playing path changes, then sends PropertiesChanged with status and
 * metadata.
 */
#include "mpris_service.h"

#include "player/player_page.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <unistd.h>

namespace kelvarro {

namespace {

// Without an address libdbus would try to launch a bus of its own (through
// X11 autolaunch): only a bus the session already has is used.
bool sessionBusConfigured() {
    // A set address names the bus directly. Otherwise only the standard socket under
    // XDG_RUNTIME_DIR counts as an existing bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// Answers the root MPRIS interface. Raise and Quit do nothing, matching CanRaise and CanQuit being
// false.
class RootAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit RootAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Kelvarro"); }
    QString desktopEntry() const { return QStringLiteral("kelvarro"); }
    // Nothing is opened on a peer's word: the player plays what the user chose.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise() {}
    void Quit() {}
};

// Answers the player interface by reading the page through the service. Rate, MinimumRate and
// MaximumRate all read 1.0, so no rate change is offered.
class PlayerAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canControl)
    Q_PROPERTY(bool CanGoPrevious READ canControl)
    Q_PROPERTY(bool CanPlay READ canControl)
    Q_PROPERTY(bool CanPause READ canControl)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    PlayerAdaptor(QObject* parent, MprisService& service)
        : QDBusAbstractAdaptor(parent), m_service(service) {}
    QString playbackStatus() const { return m_service.playbackStatus(); }
    QVariantMap metadata() const { return m_service.metadata(); }
    double rate() const { return 1.0; }
    // The page's volume percent scaled to 0..1, so 75 becomes 0.75.
    double volume() const { return m_service.page().volumePercent() / 100.0; }
    // MPRIS positions are microseconds, so 42 seconds becomes 42000000. The page gives whole
    // seconds, so the position moves in one-second steps.
    qlonglong position() const { return qlonglong(m_service.page().positionSeconds()) * 1000000; }
    bool canControl() const { return true; }
    bool canSeek() const { return false; }

public slots:
    void Next() { m_service.page().onNextClicked(); }
    void Previous() { m_service.page().onBackClicked(); }
    // Pause reaches onPauseClicked only while the page is playing; when paused or stopped it does
    // nothing.
    void Pause() {
        if (m_service.page().isPlaying()) {
            m_service.page().onPauseClicked();
        }
    }
    void PlayPause() { m_service.page().onPlayPauseRequested(); }
    void Stop() { m_service.page().onStopClicked(); }
    void Play() { m_service.page().onPlayRequested(); }
    // Seeking and opening are ignored, consistent with CanSeek being false and no URI schemes
    // being offered.
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) {}

signals:
    // Declared for the interface; this file never emits it, since seeking is not offered.
    void Seeked(qlonglong position);

private:
    MprisService& m_service;
};

}  // namespace

// The service is a child of the page, so it is deleted with it, and its page reference cannot
// outlive the page.
MprisService::MprisService(PlayerPage& page) : QObject(&page), m_page(page) {
    connect(&page, &PlayerPage::playbackChanged, this, [this] {
        // The counter changes only with the path, so pausing or replaying the same file keeps its
        // track id. Every playback change still announces status and metadata.
        if (m_page.playingPath() != m_trackPath) {
            m_trackPath = m_page.playingPath();
            ++m_trackNumber;
        }
        announceChanges();
    });
}

MprisService::~MprisService() {
    // Only a registered name has an object and a service to withdraw. The private connection is
    // closed whenever one was opened, even when registration failed.
    if (!m_connection.isEmpty()) {
        QDBusConnection bus(m_connection);
        if (!m_name.isEmpty()) {
            bus.unregisterObject(objectPath());
            bus.unregisterService(m_name);
        }
        QDBusConnection::disconnectFromBus(m_connection);
    }
}

QString MprisService::baseServiceName() {
    return QStringLiteral("org.mpris.MediaPlayer2.kelvarro");
}

QString MprisService::objectPath() {
    return QStringLiteral("/org/mpris/MediaPlayer2");
}

bool MprisService::registerOnSessionBus() {
    // Already registered, so a second call keeps the existing name.
    if (!m_name.isEmpty()) {
        return true;
    }
    if (!sessionBusConfigured()) {
        return false;
    }
    // A connection of its own: the service's object path and names belong
    // to it alone, whatever else the program does on the bus.
    m_connection = QStringLiteral("kelvarro-mpris-%1").arg(reinterpret_cast<quintptr>(this));
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connection);
    if (!bus.isConnected()) {
        return false;
    }
    // The adaptors are children of m_root, which is a child of this, so deleting m_root removes
    // both adaptors with it.
    m_root = new QObject(this);
    new RootAdaptor(m_root);
    new PlayerAdaptor(m_root, *this);
    if (!bus.registerObject(objectPath(), m_root, QDBusConnection::ExportAdaptors)) {
        delete m_root;
        m_root = nullptr;
        return false;
    }
    // The base name is tried first. If another instance holds it, a name ending in this process id
    // is taken instead, for example org.mpris.MediaPlayer2.kelvarro.instance4242.
    for (const QString& name :
         {baseServiceName(), baseServiceName() + QStringLiteral(".instance%1").arg(::getpid())}) {
        if (bus.registerService(name)) {
            m_name = name;
            return true;
        }
    }
    // Neither name could be taken, so the exported object is withdrawn, leaving only the open
    // connection for the destructor to close.
    bus.unregisterObject(objectPath());
    delete m_root;
    m_root = nullptr;
    return false;
}

QString MprisService::playbackStatus() const {
    if (m_page.isPlaying()) {
        return QStringLiteral("Playing");
    }
    return m_page.isPaused() ? QStringLiteral("Paused") : QStringLiteral("Stopped");
}

QVariantMap MprisService::metadata() const {
    QVariantMap map;
    const QString path = m_page.playingPath();
    // Without a path, or when stopped, the metadata holds only the NoTrack id that MPRIS reserves
    // for having no current track.
    if (path.isEmpty() || !(m_page.isPlaying() || m_page.isPaused())) {
        map.insert(
            QStringLiteral("mpris:trackid"),
            QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack")));
        return map;
    }
    // Track ids follow m_trackNumber, so a counter of 3 gives /org/kelvarro/track/3.
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(
                   QDBusObjectPath(QStringLiteral("/org/kelvarro/track/%1").arg(m_trackNumber))));
    const QString title = m_page.shownTitle();
    // An empty shown title falls back to the file's name.
    map.insert(QStringLiteral("xesam:title"), title.isEmpty() ? QFileInfo(path).fileName() : title);
    if (!m_page.shownArtist().isEmpty()) {
        // xesam:artist is a list of strings, so the single shown artist is wrapped in one.
        map.insert(QStringLiteral("xesam:artist"), QStringList{m_page.shownArtist()});
    }
    if (!m_page.shownAlbum().isEmpty()) {
        map.insert(QStringLiteral("xesam:album"), m_page.shownAlbum());
    }
    // Length is in microseconds, like Position, so a 200 second track gives 200000000.
    map.insert(QStringLiteral("mpris:length"), qlonglong(m_page.trackSeconds()) * 1000000);
    const QString cover = m_page.coverFile();
    if (!cover.isEmpty()) {
        // The cover is sent as a file: URL built from its local path.
        map.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(cover).toString());
    }
    return map;
}

void MprisService::announceChanges() {
    // Nothing is sent before a service name is registered.
    if (m_name.isEmpty()) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries the interface name, the changed values and an empty list of
    // invalidated properties.
    signal << QStringLiteral("org.mpris.MediaPlayer2.Player")
           << QVariantMap{{QStringLiteral("PlaybackStatus"), playbackStatus()},
                          {QStringLiteral("Metadata"), metadata()}}
           << QStringList();
    // Sent on the private connection that owns the object path.
    QDBusConnection(m_connection).send(signal);
}

}  // namespace kelvarro

#include "mpris_service.moc"
