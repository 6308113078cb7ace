#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kelvarro {

class PlayerPage;

// The player as the desktop's media keys and shell controls see it: MPRIS
// (org.mpris.MediaPlayer2 and its .Player interface) on the session bus.
// Every request goes through the page's own handlers, as a click would.
class MprisService : public QObject {
    Q_OBJECT
public:
    explicit MprisService(PlayerPage& page);
    ~MprisService() override;

    // Registers as org.mpris.MediaPlayer2.kelvarro (another instance's name
    // taken: .kelvarro.instance<pid>).  False, with nothing registered, when
    // there is no session bus; the player works on without media keys.
    bool registerOnSessionBus();
    QString registeredName() const { return m_name; }

    static QString baseServiceName();
    static QString objectPath();

    QString playbackStatus() const;
    QVariantMap metadata() const;
    PlayerPage& page() const { return m_page; }

private:
    void announceChanges();

    PlayerPage& m_page;
    QObject* m_root = nullptr;
    QString m_connection;
    QString m_name;
    QString m_trackPath;
    quint64 m_trackNumber = 0;
};

}  // namespace kelvarro
