#pragma once

#include "core/app_context.h"
#include "core/player_control.h"

#include <vexmur.h>

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>

class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QTimer;

namespace kelvarro {

class FolderLister;
class MprisService;
class PlayerLibrary;

// Main page 2: the music player with its drive, folder and file lists.
// IsPlaying and IsPaused are the player's only memory of what it does.
class PlayerPage : public QWidget, public PlayerControl {
    Q_OBJECT
public:
    // A null library leaves the page inert (tests of other pages).
    PlayerPage(AppContext& context, PlayerLibrary* library, QWidget* parent = nullptr);

    // The remembered volume (percent of full scale) and folder.
    static constexpr int kDefaultVolumePercent = 100;
    static QString volumeKey();
    static QString folderKey();

    // Shows a folder in the folder list and its music files in the file list;
    // the file list follows the folder's changes while it is shown.
    void setFolder(const QString& path);
    QString folder() const { return m_folderPath; }

    // Starts the selected file from its beginning; divisor sets the large step.
    void StartSelectedTrack(int divisor);

    // Sets the library's option record as given, with the volume control's
    // value as its Volume; later volume changes keep the other fields.
    void applyPlayerOption(const std::array<int32_t, 4>& option);
    int volumePercent() const;

    // The cover shown for the selected file: its embedded picture, else a
    // cover.jpg or folder.jpg beside it (any case); null when there is none.
    const QImage& cover() const { return m_cover; }
    // The picture file of that cover: the one beside the track, or the
    // embedded picture written to the cache folder; empty when there is none.
    QString coverFile() const;
    // The shown tags of the selected file.
    QString shownTitle() const;
    QString shownArtist() const;
    QString shownAlbum() const;
    int trackSeconds() const { return m_trackInfo.TotalSeconds; }
    int positionSeconds() const;
    QString playingPath() const { return m_playingPath; }

    bool isPlaying() const { return m_isPlaying; }
    bool isPaused() const { return m_isPaused; }

    // For the music conversion: whether the library has a track open that has
    // not run out (playing or paused), and the stop it asks for.
    bool trackActive() override;
    void stopForConversion() override;

    // The handlers, public so tests can drive them as the user would.
    void onPlayClicked();
    void onPauseClicked();
    void onStopClicked();
    void onBackClicked();
    void onNextClicked();
    void onTimer1();
    void onPositionScrolled(int value);
    void onVolumeChanged(int percent);

    // Media keys and shell controls: play/pause toggles; play starts the
    // selected track when nothing is started.
    void onPlayPauseRequested();
    void onPlayRequested();

signals:
    void folderListed();
    // The started track, its pausing or its end changed.
    void playbackChanged();

protected:
    // Enter on a file of the list plays it, as a double click does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildBrowser();
    QWidget* buildTransport();
    void fillDrives();
    void onFolderListed(const QString& folder, bool found, const QStringList& subfolders,
                        const QStringList& files);
    void watchFolder(const QString& folder);
    void onSelectionChanged();
    void showCover(const QString& path);
    QString selectedPath() const;
    bool hasSelection() const;
    // Runs a handler; a library that cannot be bound ends it with a message.
    template <typename Handler>
    void guarded(Handler&& handler);

    AppContext& m_context;
    PlayerLibrary* m_library;
    FolderLister* m_lister = nullptr;
    QString m_folderPath;
    // Folder list rows up to and including the shown folder; its subfolders follow.
    int m_chainRows = 0;
    // The remembered folder is being tried; a missing one gives way to the start folder.
    bool m_restoringFolder = false;
    std::array<int32_t, 4> m_option{};
    bool m_optionApplied = false;
    bool m_isPlaying = false;
    bool m_isPaused = false;
    // The started track has not yet been seen to run out: set by a start and
    // by any tick that finds the track playing, cleared by the advance test.
    bool m_runOutPending = false;
    TrackInfo m_trackInfo{};
    QString m_playingPath;
    QImage m_cover;
    QByteArray m_coverBytes;       // embedded, as stored
    QString m_coverBeside;         // a picture file beside the track
    mutable QString m_coverCache;  // m_coverBytes written out, once asked for
    FormatInfo m_formatInfo{};

    QComboBox* m_drive = nullptr;
    QListWidget* m_dir = nullptr;
    QListWidget* m_files = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QSlider* m_position = nullptr;
    QSlider* m_volume = nullptr;
    QLabel* m_nowSec = nullptr;
    QLabel* m_allSec = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_artist = nullptr;
    QLabel* m_album = nullptr;
    QLabel* m_coverLabel = nullptr;
    QTimer* m_timer1 = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    MprisService* m_mpris = nullptr;
    // Gathers a burst of folder changes into one listing.
    QTimer* m_relist = nullptr;
};

}  // namespace kelvarro
