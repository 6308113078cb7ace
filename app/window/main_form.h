#pragma once

#include "core/app_context.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;
class QTabWidget;

namespace kelvarro {

class PlayerLibrary;
class EncoderLibrary;
class CpuProbe;
class ImageLibrary;
class UnzipLibrary;
class ZipLibrary;
class LockLibrary;
class DropIntake;
class SysInfoPage;
class FileConversionPage;
class PlayerPage;
class ImagePage;
class MusicConversionPage;
class CompressPage;
class EncryptionPage;
class FileAdding;

// The libraries the pages drive. The program passes all of them; a null one
// leaves its page inert, which tests of other pages rely on.
struct WindowLibraries {
    PlayerLibrary* player = nullptr;
    EncoderLibrary* encoder = nullptr;
    CpuProbe* cpu = nullptr;
    ImageLibrary* image = nullptr;
    UnzipLibrary* unzip = nullptr;
    ZipLibrary* zip = nullptr;
    LockLibrary* lock = nullptr;
};

// F_MainForm: the one window. It composes the pages and runs start-up and
// shut-down; each page owns its controls and handlers.
class MainForm : public QWidget {
    Q_OBJECT
public:
    MainForm(AppContext& context, WindowLibraries libraries, QWidget* parent = nullptr);
    ~MainForm() override;

    // Runs the start-up sequence. False when a library it needs is missing;
    // the user has been told, and the program ends.
    bool startUp();

    void selectMainPage(int page);

    // A drop of local files and folders (paths without a trailing '/'): the
    // work tree gets the drop's items and the file conversion page shows.
    void OnDragDrop(const QStringList& paths);
    // Files chosen in a dialog or pasted: they join the work tree (one
    // already listed is not listed twice) and the file conversion page shows.
    void addFiles(const QStringList& paths);

    QTabWidget* mainTabs() const { return m_mainTab; }
    SysInfoPage* sysInfoPage() const { return m_sysInfoPage; }
    FileConversionPage* fileConversionPage() const { return m_fileConversionPage; }
    PlayerPage* playerPage() const { return m_playerPage; }
    ImagePage* imagePage() const { return m_imagePage; }
    MusicConversionPage* musicConversionPage() const { return m_musicConversionPage; }
    CompressPage* compressPage() const { return m_compressPage; }
    EncryptionPage* encryptionPage() const { return m_encryptionPage; }
    FileAdding* fileAdding() const { return m_fileAdding; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyPageLayout(int page);
    // The client area the screen has room for, or an invalid size when the
    // window has no screen yet.
    QSize roomForClient() const;
    void shutDown();
    // The user's work (a job with a 中止 button, a lock, an encoding) runs.
    bool workRunning() const;

    AppContext& m_context;
    WindowLibraries m_libraries;
    QScrollArea* m_scroll = nullptr;
    QTabWidget* m_mainTab = nullptr;
    SysInfoPage* m_sysInfoPage = nullptr;
    FileConversionPage* m_fileConversionPage = nullptr;
    PlayerPage* m_playerPage = nullptr;
    ImagePage* m_imagePage = nullptr;
    MusicConversionPage* m_musicConversionPage = nullptr;
    CompressPage* m_compressPage = nullptr;
    EncryptionPage* m_encryptionPage = nullptr;
    FileAdding* m_fileAdding = nullptr;
    std::unique_ptr<DropIntake> m_dropIntake;
    bool m_shutDown = false;
    bool m_closing = false;  // stopping the work before closing
    bool m_screenWatched = false;
};

}  // namespace kelvarro
