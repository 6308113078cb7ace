#include "main_form.h"

#include "core/guarded_handler.h"
#include "core/job.h"
#include "core/legible_progress.h"
#include "libs/encoder_library.h"
#include "libs/player_library.h"
#include "player/player_page.h"
#include "sysinfo/sysinfo_page.h"
#include "tools/compress_page.h"
#include "tools/encryption_page.h"
#include "tools/image_page.h"
#include "tools/music_conversion_page.h"
#include "window/accessible_names.h"
#include "window/drop_paths.h"
#include "window/file_adding.h"
#include "window/file_conversion_page.h"
#include "window/output_folders.h"
#include "window/page_layout.h"
#include "worklist/drop_intake.h"
#include "worklist/work_tree_view.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace kelvarro {

namespace {
// The player library's option record; the player page's volume control sets Volume.
constexpr std::array<int32_t, 4> kPlayerOption = {128, 30, 5, 0};
constexpr int kCloseWaitIntervalMs = 20;
const QString kPageKey = QStringLiteral("window/page");
}  // namespace

MainForm::MainForm(AppContext& context, WindowLibraries libraries, QWidget* parent)
    : QWidget(parent), m_context(context), m_libraries(libraries) {
    setObjectName(QStringLiteral("F_MainForm"));
    setWindowTitle(QStringLiteral("Kelvarro Ver 0.70"));
    setAcceptDrops(true);
    m_context.mainWindow = this;

    // The pages scroll only where the screen is too small for the window.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    m_mainTab = new QTabWidget;
    m_mainTab->setObjectName(QStringLiteral("MainTab_Select"));

    m_sysInfoPage = new SysInfoPage(context, libraries.cpu);
    m_imagePage = new ImagePage(context, libraries.image);
    m_playerPage = new PlayerPage(context, libraries.player);
    m_musicConversionPage = new MusicConversionPage(context, libraries.encoder, m_playerPage);
    m_compressPage = new CompressPage(context, libraries.zip);
    m_encryptionPage = new EncryptionPage(context, libraries.lock);
    m_fileConversionPage = new FileConversionPage(context, m_imagePage, m_musicConversionPage,
                                                  m_compressPage, m_encryptionPage);

    if (libraries.image && libraries.unzip) {
        m_dropIntake = std::make_unique<DropIntake>(context, *libraries.image, *libraries.unzip);
    }

    m_mainTab->addTab(m_sysInfoPage, QStringLiteral("システム情報"));
    m_mainTab->addTab(m_fileConversionPage, QStringLiteral("ファイル変換"));
    m_mainTab->addTab(m_playerPage, QStringLiteral("音楽プレイヤー"));
    m_scroll->setWidget(m_mainTab);
    connect(m_mainTab, &QTabWidget::currentChanged, this, &MainForm::applyPageLayout);

    // Without a mouse: dialogs and paste feed the same intake as a drop, adding.
    m_fileAdding = new FileAdding(context.prompter, *this, *m_fileConversionPage->tree(),
                                  [this](const QStringList& paths) {
                                      addFiles(paths);
                                      // The keyboard goes on where the files now are.
                                      m_fileConversionPage->tree()->setFocus(Qt::OtherFocusReason);
                                  });
    nameControlsForAssistiveTechnology(*this);
    // Jobs disable the window while their bars report: the bars stay legible.
    for (QProgressBar* bar : findChildren<QProgressBar*>()) {
        keepLegibleWhenDisabled(*bar);
    }

    // The taller layout until start-up selects the first page.
    applyPageLayout(1);
}

MainForm::~MainForm() {
    shutDown();
}

bool MainForm::startUp() {
    m_context.workTree.ResetWorkTree();
    ensureOutputFolders(m_context.programFolder, m_context.prompter);
    const bool librariesStarted = runGuarded(m_context.prompter, [this] {
        if (m_libraries.player) {
            m_libraries.player->init();
        }
        if (m_libraries.encoder) {
            m_libraries.encoder->init();
        }
        if (m_libraries.player) {
            m_playerPage->applyPlayerOption(kPlayerOption);
        }
    });
    if (!librariesStarted) {
        // Nothing was started that needs releasing.
        m_shutDown = true;
        return false;
    }
    m_imagePage->ApplyImageOptions();
    m_fileConversionPage->setCategoryCount(m_context.workTree.nodeCount());
    // The page the user left the window on, the first at the very first start.
    const int page = QSettings().value(kPageKey, 0).toInt();
    const int shown = page >= 0 && page < m_mainTab->count() ? page : 0;
    selectMainPage(shown);
    applyPageLayout(shown);
    connect(m_mainTab, &QTabWidget::currentChanged, this,
            [](int index) { QSettings().setValue(kPageKey, index); });
    return true;
}

void MainForm::selectMainPage(int page) {
    m_mainTab->setCurrentIndex(page);
}

void MainForm::OnDragDrop(const QStringList& paths) {
    // The page shows once the drop is in, after any unpack's result.
    auto showPage = [this] {
        selectMainPage(1);
        m_fileConversionPage->clearSelectedFiles();
    };
    if (m_dropIntake) {
        m_dropIntake->intake(paths, showPage);
    } else {
        m_context.workTree.ResetWorkTree();
        showPage();
    }
}

void MainForm::addFiles(const QStringList& paths) {
    // The boxes keep their choice: the files they name are still listed.
    auto showPage = [this] { selectMainPage(1); };
    if (m_dropIntake) {
        m_dropIntake->intake(paths, showPage, IntakeMode::Add);
    } else {
        showPage();
    }
}

void MainForm::applyPageLayout(int page) {
    const PageLayout layout = layoutForMainPage(page);
    const QSize design = clientSizeFor(layout);
    const WindowFit fit = fitToRoom(design, roomForClient());
    if (fit.fixed) {
        // A fixed size: the window has no resizing border.
        setFixedSize(fit.size);
    } else {
        setMinimumSize(fit.minimum);
        setMaximumSize(design);
        resize(fit.size);
    }
    m_mainTab->resize(layout.tabWidthPx, layout.tabHeightPx);
}

QSize MainForm::roomForClient() const {
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        return {};
    }
    // The real frame once the window manager has framed the window; the
    // design's frame until then.
    const QSize frame = (frameGeometry().size() - geometry().size()).expandedTo(designFrameSize());
    return screen->availableGeometry().size() - frame;
}

void MainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_screenWatched && windowHandle() != nullptr) {
        m_screenWatched = true;
        connect(windowHandle(), &QWindow::screenChanged, this,
                [this] { applyPageLayout(m_mainTab->currentIndex()); });
    }
    applyPageLayout(m_mainTab->currentIndex());
}

void MainForm::shutDown() {
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    // Each call is made even when an earlier one could not be bound.
    auto call = [this](auto&& step) { runGuarded(m_context.prompter, step); };
    if (m_libraries.player) {
        call([this] { m_libraries.player->close(); });
        call([this] { m_libraries.player->free(); });
    }
    if (m_libraries.encoder) {
        call([this] { m_libraries.encoder->encodeStop(); });
        call([this] { m_libraries.encoder->free(); });
    }
}

bool MainForm::workRunning() const {
    return Job::runningUserWork() > 0 || m_musicConversionPage->isEncoding();
}

void MainForm::closeEvent(QCloseEvent* event) {
    if (!m_closing && workRunning()) {
        event->ignore();
        if (!m_context.prompter.confirm(QStringLiteral("処理中です。中止して終了しますか？"),
                                        QStringLiteral("確認"))) {
            return;
        }
        m_closing = true;
        m_context.prompter.setClosing(true);
        Job::stopAll();
        m_musicConversionPage->stopEncoding();
        // The window closes once every job has ended and its own clean-up
        // (a list file removed, a partial output discarded) has run.
        auto* wait = new QTimer(this);
        wait->setInterval(kCloseWaitIntervalMs);
        connect(wait, &QTimer::timeout, this, [this, wait] {
            if (Job::unfinishedCount() == 0 && !m_musicConversionPage->isEncoding()) {
                wait->stop();
                close();
            }
        });
        wait->start();
        return;
    }
    if (m_closing && (Job::unfinishedCount() > 0 || m_musicConversionPage->isEncoding())) {
        event->ignore();  // still stopping
        return;
    }
    shutDown();
    event->accept();
}

void MainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void MainForm::dropEvent(QDropEvent* event) {
    const QStringList paths = dropPaths(*event->mimeData());
    event->acceptProposedAction();
    OnDragDrop(paths);
}

}  // namespace kelvarro
