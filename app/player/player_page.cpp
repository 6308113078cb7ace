/*
 * Builds the music player page: a browser column of drives, the shown folder's chain with its
 * subfolders, and its files, beside a transport column of tags, cover, times, position slider,
 * buttons and volume. A folder change fills the chain at once and asks the FolderLister for the
 * rest. onFolderListed drops listings of any other folder and merges the rest without losing
 * selection or scroll, while a watcher and a single-shot timer list the shown folder again on
 * changes. Playback lives in m_isPlaying and m_isPaused; a half-second tick polls the library and
 * advances on run-out.
 */
#include "player_page.h"

#include "core/guarded_handler.h"
#include "core/widget_factory.h"
#include "libs/player_library.h"
#include "player/folder_lister.h"
#include "player/mpris_service.h"
#include "player/play_time.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvarro {

namespace {

// Each tick of Timer1 polls the library's state and position, so the clock and slider move in
// half-second steps.
constexpr int kTimer1IntervalMs = 500;
// A track started by hand gets a large slider step of one tenth of its length.
constexpr int kPlayDivisor = 10;
constexpr int kSmallStepDivisor = 20;
// Folder list rows show an indented name; the full path they open is kept under this role.
constexpr int kFolderPathRole = Qt::UserRole;
// A burst of changes (a copy of many files) lists the folder again once per
// this interval, not once per file.
constexpr int kRelistDelayMs = 300;
constexpr int kFullVolume = 128;
// The cover's box beside the tags; pictures keep their aspect inside it.
constexpr int kCoverSide = 96;
// Embedded and beside-the-track pictures larger than this are not shown.
constexpr qint64 kMaxCoverBytes = 16 << 20;

// The library's Volume (0..128) for the control's percent, rounded.
int32_t volumeFromPercent(int percent) {
    // Adding 50 rounds half up: 50 % gives (6400 + 50) / 100 = 64, 100 % gives 128, and 1 % gives
    // 178 / 100 = 1.
    return static_cast<int32_t>((percent * kFullVolume + 50) / 100);
}

// A click on the groove puts the thumb where it was clicked, as media players
// do, instead of stepping a page towards it; the thumb then follows a drag.
class JumpToClickStyle final : public QProxyStyle {
public:
    // Left clicks join the buttons that already set the value directly; every other hint keeps the
    // base style's answer.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        const int base = QProxyStyle::styleHint(hint, option, widget, returnData);
        return hint == SH_Slider_AbsoluteSetButtons ? (base | Qt::LeftButton) : base;
    }
};

void jumpToClicks(QSlider* slider) {
    auto* style = new JumpToClickStyle;
    // The slider owns its style, so the style outlives the slider's own teardown.
    style->setParent(slider);
    slider->setStyle(style);
}

// A fixed-length, NUL-padded text field of a library record.
QString fieldText(const char* field, size_t size) {
    // The length stops at the first NUL or at size, so a field filled to its last byte is still
    // read within its bounds.
    return QString::fromUtf8(field, static_cast<qsizetype>(qstrnlen(field, size)));
}

}  // namespace

// The widgets come first because fillDrives needs the drive box, and setFolder comes last because
// it uses the lists, the watcher, the relist timer and the lister.
PlayerPage::PlayerPage(AppContext& context, PlayerLibrary* library, QWidget* parent)
    : QWidget(parent), m_context(context), m_library(library) {
    setObjectName(QStringLiteral("PlayerPage"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(buildBrowser(), 1);
    layout->addWidget(buildTransport(), 1);
    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    connect(m_timer1, &QTimer::timeout, this, &PlayerPage::onTimer1);

    m_lister = new FolderLister(this);
    connect(m_lister, &FolderLister::listed, this, &PlayerPage::onFolderListed);
    m_watcher = new QFileSystemWatcher(this);
    m_relist = new QTimer(this);
    m_relist->setSingleShot(true);
    m_relist->setInterval(kRelistDelayMs);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        // A change while the timer runs does not restart it, so a burst is listed once, 300 ms
        // after its first change; other folders are ignored.
        if (path == m_folderPath && !m_relist->isActive()) {
            m_relist->start();
        }
    });
    connect(m_relist, &QTimer::timeout, this, [this] { m_lister->list(m_folderPath); });
    fillDrives();
    if (m_library != nullptr) {
        // Media keys when the session has a bus; without one the page simply
        // has none.
        m_mpris = new MprisService(*this);
        m_mpris->registerOnSessionBus();
    }
    // The last folder shown, when it still exists; the listing finds out, so
    // a dead mount does not hold up the start.
    const QString remembered = QSettings().value(folderKey()).toString();
    // Only an absolute remembered path is tried; an empty or relative one gives the working
    // directory instead.
    if (!remembered.isEmpty() && QDir::isAbsolutePath(remembered)) {
        setFolder(remembered);
        // setFolder clears the flag, so it is raised after the call; the listing's answer then
        // decides whether the remembered folder stays.
        m_restoringFolder = true;
    } else {
        setFolder(QDir::currentPath());
    }
}

QString PlayerPage::volumeKey() {
    return QStringLiteral("player/volume");
}

QString PlayerPage::folderKey() {
    return QStringLiteral("player/folder");
}

// With a null library the handler never runs, which keeps the page inert; otherwise runGuarded
// runs it with the context's prompter.
template <typename Handler>
void PlayerPage::guarded(Handler&& handler) {
    if (m_library != nullptr) {
        runGuarded(m_context.prompter, std::forward<Handler>(handler));
    }
}

QWidget* PlayerPage::buildBrowser() {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* driveRow = new QHBoxLayout;
    driveRow->addWidget(
        makeLabel(box, QStringLiteral("MusicDrive_Label"), QStringLiteral("ドライブ")));
    m_drive = new QComboBox(box);
    m_drive->setObjectName(QStringLiteral("MusicDrive"));
    driveRow->addWidget(m_drive, 1);
    layout->addLayout(driveRow);
    m_dir = new QListWidget(box);
    m_dir->setObjectName(QStringLiteral("MusicDir"));
    layout->addWidget(m_dir, 1);
    m_files = new QListWidget(box);
    m_files->setObjectName(QStringLiteral("MusicFileList"));
    m_files->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_files, 1);

    connect(m_drive, &QComboBox::activated, this,
            [this](int index) { setFolder(m_drive->itemData(index).toString()); });
    connect(m_dir, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { setFolder(item->data(kFolderPathRole).toString()); });
    // Moving the current file reads its tags and cover; a double click on a file starts it.
    connect(m_files, &QListWidget::currentRowChanged, this, &PlayerPage::onSelectionChanged);
    connect(m_files, &QListWidget::itemDoubleClicked, this, &PlayerPage::onPlayClicked);
    m_files->installEventFilter(this);
    return box;
}

QWidget* PlayerPage::buildTransport() {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* info = makeFrame(box, QStringLiteral("MusicInfoFrame"), QStringLiteral("曲情報"));
    auto* grid = new QGridLayout(info);
    auto addTag = [&](int row, const QString& caption, const QString& name, QLabel*& value) {
        grid->addWidget(makeLabel(info, name + QStringLiteral("_Label"), caption), row, 0);
        value = makeLabel(info, name);
        grid->addWidget(value, row, 1);
    };
    addTag(0, QStringLiteral("曲名："), QStringLiteral("MusicInfo_Name"), m_title);
    addTag(1, QStringLiteral("ｱｰﾃｨｽﾄ："), QStringLiteral("MusicInfo_Artist"), m_artist);
    addTag(2, QStringLiteral("ｱﾙﾊﾞﾑ："), QStringLiteral("MusicInfo_Albam"), m_album);
    m_coverLabel = makeLabel(info, QStringLiteral("MusicInfo_Cover"));
    m_coverLabel->setFixedSize(kCoverSide, kCoverSide);
    m_coverLabel->setAlignment(Qt::AlignCenter);
    m_coverLabel->hide();
    grid->addWidget(m_coverLabel, 0, 2, 3, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(info);

    auto* times = new QGridLayout;
    times->addWidget(
        makeLabel(box, QStringLiteral("MusicNowSec_Label"), QStringLiteral("現在時間")), 0, 0);
    m_nowSec = makeLabel(box, QStringLiteral("MusicNowSec"), QStringLiteral("00:00:00"));
    times->addWidget(m_nowSec, 0, 1);
    times->addWidget(
        makeLabel(box, QStringLiteral("MusicAllSec_Label"), QStringLiteral("演奏時間")), 0, 2);
    m_allSec = makeLabel(box, QStringLiteral("MusicAllSec"), QStringLiteral("00:00:00"));
    times->addWidget(m_allSec, 0, 3);
    layout->addLayout(times);

    m_position = new QSlider(Qt::Horizontal, box);
    m_position->setObjectName(QStringLiteral("MusicPositionSlider"));
    // A placeholder range until StartSelectedTrack sets the maximum to the track's seconds; the
    // value is then the position in seconds.
    m_position->setRange(0, 10);
    m_position->setSingleStep(1);
    m_position->setPageStep(5);
    m_position->setValue(0);
    jumpToClicks(m_position);
    // Only the user's moves seek; the value a tick writes does not.
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        // A click on the groove reports its move twice, the second time with
        // the value already there: one seek is enough.
        if (action == QAbstractSlider::SliderMove &&
            m_position->sliderPosition() == m_position->value()) {
            return;
        }
        // When actionTriggered fires, sliderPosition already holds the new place while value still
        // holds the old, so the seek uses sliderPosition.
        onPositionScrolled(m_position->sliderPosition());
    });
    layout->addWidget(m_position);

    auto* buttons = new QHBoxLayout;
    m_back = makeButton(box, QStringLiteral("MusicBack"), QStringLiteral("≪"));
    m_play = makeButton(box, QStringLiteral("MusicPlay"), QStringLiteral("再生"));
    m_pause = makeButton(box, QStringLiteral("MusicRe"), QStringLiteral("一時停止"));
    m_stop = makeButton(box, QStringLiteral("MusicStop"), QStringLiteral("停止"));
    m_next = makeButton(box, QStringLiteral("MusicNext"), QStringLiteral("≫"));
    for (auto* button : {m_back, m_play, m_pause, m_stop, m_next}) {
        buttons->addWidget(button);
    }
    connect(m_back, &QPushButton::clicked, this, &PlayerPage::onBackClicked);
    connect(m_play, &QPushButton::clicked, this, &PlayerPage::onPlayClicked);
    connect(m_pause, &QPushButton::clicked, this, &PlayerPage::onPauseClicked);
    connect(m_stop, &QPushButton::clicked, this, &PlayerPage::onStopClicked);
    connect(m_next, &QPushButton::clicked, this, &PlayerPage::onNextClicked);
    layout->addLayout(buttons);

    auto* volumeRow = new QHBoxLayout;
    volumeRow->addWidget(
        makeLabel(box, QStringLiteral("MusicVolume_Label"), QStringLiteral("音量")));
    m_volume = new QSlider(Qt::Horizontal, box);
    m_volume->setObjectName(QStringLiteral("MusicVolumeSlider"));
    m_volume->setRange(0, 100);
    m_volume->setSingleStep(5);
    m_volume->setPageStep(10);
    bool stored = false;
    // toInt reports failure for a missing or non-numeric setting, which gives the default; a
    // stored value out of range is clamped to 0..100.
    const int percent = QSettings().value(volumeKey()).toInt(&stored);
    m_volume->setValue(stored ? std::clamp(percent, 0, 100) : kDefaultVolumePercent);
    jumpToClicks(m_volume);
    // Connected after the stored value is set, so restoring it neither writes the setting back nor
    // reaches the library.
    connect(m_volume, &QSlider::valueChanged, this, &PlayerPage::onVolumeChanged);
    volumeRow->addWidget(m_volume, 1);
    layout->addLayout(volumeRow);
    layout->addStretch();
    return box;
}

void PlayerPage::fillDrives() {
    // Root and home first, then the other mounted volumes.
    QStringList roots = {QStringLiteral("/"), QDir::homePath()};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && !roots.contains(volume.rootPath())) {
            roots << volume.rootPath();
        }
    }
    for (const QString& root : roots) {
        m_drive->addItem(root, root);
    }
}

void PlayerPage::setFolder(const QString& path) {
    // Example: "Music/../Rock" relative to /home/a becomes /home/a/Rock; one spelling lets
    // comparisons with the listed folder and with drive roots match.
    m_folderPath = QDir::cleanPath(QDir(path).absolutePath());
    m_restoringFolder = false;
    QSettings().setValue(folderKey(), m_folderPath);
    // Changes of the folder shown before no longer matter.
    m_relist->stop();
    // The watch is dropped now and set again by watchFolder once a listing finds the folder.
    if (!m_watcher->directories().isEmpty()) {
        m_watcher->removePaths(m_watcher->directories());
    }
    const int drive = m_drive->findData(m_folderPath);
    if (drive >= 0) {
        m_drive->setCurrentIndex(drive);
    }
    // The folder's own chain shows at once; its subfolders and files follow
    // when the listing arrives.
    m_dir->clear();
    QString chain;
    // Example: /home/a/Music gives rows "/", "  home", "    a" and "      Music", two spaces per
    // depth, each with its full path; m_chainRows is 4 and row 3 becomes current.
    const QStringList parts = m_folderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    auto addFolder = [this](const QString& label, const QString& folderPath, int depth) {
        auto* item = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + label, m_dir);
        item->setData(kFolderPathRole, folderPath);
    };
    addFolder(QStringLiteral("/"), QStringLiteral("/"), 0);
    for (int i = 0; i < parts.size(); ++i) {
        chain += QLatin1Char('/') + parts[i];
        addFolder(parts[i], chain, i + 1);
    }
    m_chainRows = m_dir->count();
    m_dir->setCurrentRow(m_chainRows - 1);
    // The file list never shows the previous folder's files under the new chain.
    m_files->clear();
    m_lister->list(m_folderPath);
}

void PlayerPage::watchFolder(const QString& folder) {
    const QStringList watched = m_watcher->directories();
    // The same single folder keeps its watch, so listing the shown folder again does not remove
    // and add it.
    if (watched == QStringList{folder}) {
        return;
    }
    if (!watched.isEmpty()) {
        m_watcher->removePaths(watched);
    }
    // Without a watch (no inotify room left) the list just stays as listed.
    m_watcher->addPath(folder);
}

void PlayerPage::onFolderListed(const QString& folder, bool found, const QStringList& subfolders,
                                const QStringList& files) {
    // A listing of a folder no longer shown, such as one asked for before a quick change of
    // folder, is dropped.
    if (folder != m_folderPath) {
        return;
    }
    // Only the first listing of a remembered folder tests it; a missing one gives way to the
    // working directory and the rest of this listing is skipped.
    if (m_restoringFolder) {
        m_restoringFolder = false;
        if (!found) {
            setFolder(QDir::currentPath());
            return;
        }
    }
    if (found) {
        watchFolder(folder);
    }

    // A listing again of the shown folder replaces only what changed and
    // keeps the rows the user is on.
    const QString prefix = folder == QLatin1String("/") ? QString() : folder;
    QStringList shownFolders;
    for (int row = m_chainRows; row < m_dir->count(); ++row) {
        shownFolders
            << m_dir->item(row)->data(kFolderPathRole).toString().section(QLatin1Char('/'), -1);
    }
    if (shownFolders != subfolders) {
        const QListWidgetItem* current = m_dir->currentItem();
        const QString currentPath =
            current != nullptr ? current->data(kFolderPathRole).toString() : QString();
        const int scroll = m_dir->verticalScrollBar()->value();
        while (m_dir->count() > m_chainRows) {
            delete m_dir->takeItem(m_chainRows);
        }
        // One level below the folder: /home/a has two parts, so its subfolders sit at depth 3 with
        // six spaces.
        const int depth =
            static_cast<int>(folder.split(QLatin1Char('/'), Qt::SkipEmptyParts).size()) + 1;
        // The shown folder's own row is current unless the row current before the refill is still
        // among the subfolders.
        int currentRow = m_chainRows - 1;
        for (const QString& name : subfolders) {
            auto* item = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + name, m_dir);
            item->setData(kFolderPathRole, prefix + QLatin1Char('/') + name);
            if (item->data(kFolderPathRole).toString() == currentPath) {
                currentRow = m_dir->count() - 1;
            }
        }
        m_dir->setCurrentRow(currentRow);
        m_dir->verticalScrollBar()->setValue(scroll);
    }

    QStringList shownFiles;
    for (int row = 0; row < m_files->count(); ++row) {
        shownFiles << m_files->item(row)->text();
    }
    if (shownFiles != files) {
        // The selection marks the playing track: it stays on its file, and
        // nothing is read or started for it again.
        const QString selected = hasSelection() ? m_files->currentItem()->text() : QString();
        const int scroll = m_files->verticalScrollBar()->value();
        // Blocking signals keeps clear, addItems and setCurrentRow from reaching
        // onSelectionChanged.
        m_files->blockSignals(true);
        m_files->clear();
        m_files->addItems(files);
        // A selected file that is gone gives indexOf -1, which leaves no selection.
        m_files->setCurrentRow(selected.isEmpty() ? -1 : static_cast<int>(files.indexOf(selected)));
        m_files->blockSignals(false);
        m_files->verticalScrollBar()->setValue(scroll);
    }
    // Emitted for each listing of the shown folder that gets this far, whether or not anything
    // changed.
    emit folderListed();
}

bool PlayerPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_files && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            onPlayClicked();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool PlayerPage::hasSelection() const {
    return m_files->currentRow() >= 0;
}

QString PlayerPage::selectedPath() const {
    // Needs a current item; callers check hasSelection first.
    const QString prefix = m_folderPath == QLatin1String("/") ? QString() : m_folderPath;
    return prefix + QLatin1Char('/') + m_files->currentItem()->text();
}

void PlayerPage::onSelectionChanged() {
    if (!hasSelection()) {
        return;
    }
    guarded([this] {
        TagInfo tag{};
        // The selection's tags are read, and m_formatInfo overwritten, even while a different
        // track plays.
        m_library->getFileInfo(selectedPath().toUtf8().constData(), &tag, &m_formatInfo);
        // Each value gets a trailing space; the shown accessors trim it away.
        m_title->setText(fieldText(tag.Title, sizeof tag.Title) + QLatin1Char(' '));
        m_artist->setText(fieldText(tag.Artist, sizeof tag.Artist) + QLatin1Char(' '));
        m_album->setText(fieldText(tag.Album, sizeof tag.Album) + QLatin1Char(' '));
        showCover(selectedPath());
    });
}

void PlayerPage::showCover(const QString& path) {
    // All cover state is cleared first, so a lookup that finds nothing leaves no cover and
    // coverFile empty.
    m_cover = QImage();
    m_coverBytes.clear();
    m_coverBeside.clear();
    m_coverCache.clear();
    const QByteArray encoded = path.toUtf8();
    // A first call with no buffer gives the size; the bytes are kept only when a second call
    // returns that size and they decode.
    const int32_t size = m_library->getCoverArt(encoded.constData(), nullptr, 0, nullptr);
    if (size > 0 && size <= kMaxCoverBytes) {
        QByteArray bytes(size, Qt::Uninitialized);
        if (m_library->getCoverArt(encoded.constData(), bytes.data(), size, nullptr) == size &&
            m_cover.loadFromData(bytes)) {
            m_coverBytes = bytes;
        }
    }
    if (m_cover.isNull()) {
        // cover.jpg before folder.jpg, in whatever case the files are named.
        const QDir folder = QFileInfo(path).dir();
        // QDir name filters ignore case by default, so COVER.JPG is found; the outer loop fixes
        // the order and the isNull test keeps the first picture that loads.
        const QStringList found =
            folder.entryList({QStringLiteral("cover.jpg"), QStringLiteral("folder.jpg")},
                             QDir::Files | QDir::Readable);
        for (const char* wanted : {"cover.jpg", "folder.jpg"}) {
            for (const QString& name : found) {
                const QFileInfo file(folder.filePath(name));
                if (name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0 &&
                    file.size() <= kMaxCoverBytes && m_cover.isNull() &&
                    m_cover.load(file.filePath())) {
                    m_coverBeside = file.filePath();
                }
            }
        }
    }
    if (m_cover.isNull()) {
        m_coverLabel->clear();
        m_coverLabel->hide();
        return;
    }
    // Scaled to fit the box with its aspect: a 500 by 250 picture shows as 96 by 48.
    m_coverLabel->setPixmap(QPixmap::fromImage(
        m_cover.scaled(kCoverSide, kCoverSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_coverLabel->show();
}

QString PlayerPage::coverFile() const {
    // A picture beside the track is used as it is; with no embedded bytes either, this returns
    // empty.
    if (!m_coverBeside.isEmpty() || m_coverBytes.isEmpty()) {
        return m_coverBeside;
    }
    // Written once per shown cover; a failed write leaves the cache empty, so the next call tries
    // again. QSaveFile replaces the file only on commit.
    if (m_coverCache.isEmpty()) {
        // One file, replaced for each track: the shell reads it by its URL.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        const QString cache = folder + QStringLiteral("/now-playing-cover");
        QSaveFile file(cache);
        if (QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) &&
            file.write(m_coverBytes) == m_coverBytes.size() && file.commit()) {
            m_coverCache = cache;
        }
    }
    return m_coverCache;
}

int PlayerPage::positionSeconds() const {
    return m_position->value();
}

QString PlayerPage::shownTitle() const {
    return m_title->text().trimmed();
}

QString PlayerPage::shownArtist() const {
    return m_artist->text().trimmed();
}

QString PlayerPage::shownAlbum() const {
    return m_album->text().trimmed();
}

void PlayerPage::StartSelectedTrack(int divisor) {
    // Any open track is closed before the selected one is opened; open fills m_trackInfo, which
    // sizes the slider.
    m_library->close();
    m_library->open(selectedPath().toUtf8().constData(), &m_trackInfo);
    m_library->play();
    m_isPlaying = true;
    m_isPaused = false;
    m_runOutPending = true;
    // A new track plays, so the pause button offers pausing again.
    m_pause->setText(QStringLiteral("一時停止"));
    m_allSec->setText(FormatPlayTime(m_trackInfo.TotalSeconds));
    m_position->setMaximum(m_trackInfo.TotalSeconds);
    m_position->setSingleStep(sliderStep(m_position->maximum(), kSmallStepDivisor));
    // Example: a 215 s track gets a single step of floor(10.75 + 0.5) = 11 and, with divisor 10, a
    // page step of 22; with divisor 5 it is 43.
    m_position->setPageStep(sliderStep(m_position->maximum(), divisor));
    m_timer1->start(kTimer1IntervalMs);
    m_playingPath = selectedPath();
    emit playbackChanged();
}

void PlayerPage::onPlayClicked() {
    if (hasSelection()) {
        guarded([this] { StartSelectedTrack(kPlayDivisor); });
    }
}

void PlayerPage::onBackClicked() {
    const int row = m_files->currentRow();
    // Nothing happens at the first row or without a selection; moving the row reads the new file's
    // tags before it starts.
    if (row > 0) {
        m_files->setCurrentRow(row - 1);
        guarded([this] { StartSelectedTrack(kPlayDivisor); });
    }
}

void PlayerPage::onNextClicked() {
    const int row = m_files->currentRow();
    if (row >= 0 && row < m_files->count() - 1) {
        m_files->setCurrentRow(row + 1);
        guarded([this] { StartSelectedTrack(kPlayDivisor); });
    }
}

void PlayerPage::onPauseClicked() {
    // Paused and playing swap; with neither set, nothing changes but playbackChanged is still
    // emitted.
    guarded([this] {
        if (m_isPlaying) {
            m_library->pause();
            m_isPaused = true;
            m_isPlaying = false;
            m_pause->setText(QStringLiteral("継続"));
        } else if (m_isPaused) {
            m_library->restart();
            m_isPaused = false;
            m_isPlaying = true;
            m_pause->setText(QStringLiteral("一時停止"));
        }
        emit playbackChanged();
    });
}

void PlayerPage::onPlayPauseRequested() {
    // A started track, playing or paused, is toggled; otherwise the selected file starts.
    if (m_isPlaying || m_isPaused) {
        onPauseClicked();
    } else {
        onPlayClicked();
    }
}

void PlayerPage::onPlayRequested() {
    // Never pauses: a paused track resumes, a playing one is left alone, and otherwise the
    // selection starts.
    if (m_isPaused) {
        onPauseClicked();
    } else if (!m_isPlaying) {
        onPlayClicked();
    }
}

void PlayerPage::onStopClicked() {
    guarded([this] {
        // Acts only while m_isPlaying is set; the timer stops so no tick polls a closed track.
        if (m_isPlaying) {
            m_isPlaying = false;
            m_isPaused = false;
            m_library->close();
            m_timer1->stop();
            emit playbackChanged();
        }
    });
}

void PlayerPage::onTimer1() {
    guarded([this] {
        int32_t position = 0;
        // A nonzero state counts as a track not yet run out; zero is read as run out, as
        // trackActive reads it too.
        const auto state = static_cast<int16_t>(m_library->getState(&position));
        if (state != 0) {
            m_runOutPending = true;
        } else if (m_isPlaying && m_runOutPending) {
            // The started track ran out: the item after the selection follows.
            // This acts once per run-out; a selection the user makes later
            // starts nothing until asked to.
            m_runOutPending = false;
            // Example: at row 3 of 5 the tick moves to row 4 and starts it with a large step of
            // one fifth; at the last row nothing starts and only playbackChanged is emitted.
            const int remembered = m_files->currentRow();
            if (remembered >= 0 && remembered < m_files->count() - 1) {
                m_files->setCurrentRow(remembered + 1);
            }
            if (m_files->currentRow() != remembered && hasSelection()) {
                StartSelectedTrack(5);
            } else {
                emit playbackChanged();
            }
        }
        m_nowSec->setText(FormatPlayTime(position));
        m_position->setValue(position);
    });
}

void PlayerPage::onPositionScrolled(int value) {
    if (!m_isPlaying) {
        return;
    }
    guarded([this, value] {
        // The library is paused around the seek and restarted after it; the steps go back to a
        // twentieth and a tenth, also after an advance.
        m_library->pause();
        m_library->seek(value);
        m_library->restart();
        m_nowSec->setText(FormatPlayTime(value));
        m_position->setSingleStep(sliderStep(m_position->maximum(), kSmallStepDivisor));
        m_position->setPageStep(sliderStep(m_position->maximum(), kPlayDivisor));
    });
}

void PlayerPage::applyPlayerOption(const std::array<int32_t, 4>& option) {
    // The record is kept whole with index 0 replaced by the volume; the flag lets later volume
    // changes through, and without a library the record is only kept.
    m_option = option;
    m_option[0] = volumeFromPercent(m_volume->value());
    m_optionApplied = true;
    if (m_library != nullptr) {
        m_library->setOption(m_option);
    }
}

int PlayerPage::volumePercent() const {
    return m_volume->value();
}

void PlayerPage::onVolumeChanged(int percent) {
    // The setting is saved on every change, before options are applied and without a library too.
    QSettings().setValue(volumeKey(), percent);
    // Before start-up has set the options, the volume waits for it.
    if (!m_optionApplied) {
        return;
    }
    // Only the Volume field changes; the rest stay as applyPlayerOption set them.
    m_option[0] = volumeFromPercent(percent);
    guarded([this] { m_library->setOption(m_option); });
}

bool PlayerPage::trackActive() {
    if (m_library == nullptr) {
        return false;
    }
    // Asks the library directly rather than the page's flags.
    int32_t position = 0;
    return static_cast<int16_t>(m_library->getState(&position)) != 0;
}

void PlayerPage::stopForConversion() {
    // Unlike onStopClicked, this stops whatever the flags say and runs outside guarded.
    m_isPlaying = false;
    m_isPaused = false;
    if (m_library != nullptr) {
        m_library->close();
    }
    m_timer1->stop();
    emit playbackChanged();
}

}  // namespace kelvarro
