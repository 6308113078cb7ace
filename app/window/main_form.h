#pragma once

#include "core/app_context.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QTabWidget;

namespace kelvarro {

class PlayerLibrary;
class EncoderLibrary;
class CpuProbe;
class ImageLibrary;
class SysInfoPage;
class FileConversionPage;
class PlayerPage;
class ImagePage;
class MusicConversionPage;
class CompressPage;
class EncryptionPage;

// The libraries the pages drive. The program passes all of them; a null one
// leaves its page inert, which tests of other pages rely on.
struct WindowLibraries {
    PlayerLibrary* player = nullptr;
    EncoderLibrary* encoder = nullptr;
    CpuProbe* cpu = nullptr;
    ImageLibrary* image = nullptr;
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

    // Drops of local files and folders land here, paths without a trailing '/'.
    void setDropHandler(std::function<void(const QStringList&)> handler);

    QTabWidget* mainTabs() const { return m_mainTab; }
    SysInfoPage* sysInfoPage() const { return m_sysInfoPage; }
    FileConversionPage* fileConversionPage() const { return m_fileConversionPage; }
    PlayerPage* playerPage() const { return m_playerPage; }
    ImagePage* imagePage() const { return m_imagePage; }
    MusicConversionPage* musicConversionPage() const { return m_musicConversionPage; }
    CompressPage* compressPage() const { return m_compressPage; }
    EncryptionPage* encryptionPage() const { return m_encryptionPage; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void applyPageLayout(int page);
    void shutDown();

    AppContext& m_context;
    WindowLibraries m_libraries;
    QTabWidget* m_mainTab = nullptr;
    SysInfoPage* m_sysInfoPage = nullptr;
    FileConversionPage* m_fileConversionPage = nullptr;
    PlayerPage* m_playerPage = nullptr;
    ImagePage* m_imagePage = nullptr;
    MusicConversionPage* m_musicConversionPage = nullptr;
    CompressPage* m_compressPage = nullptr;
    EncryptionPage* m_encryptionPage = nullptr;
    std::function<void(const QStringList&)> m_dropHandler;
    bool m_shutDown = false;
};

}  // namespace kelvarro
