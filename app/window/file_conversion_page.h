#pragma once

#include "core/app_context.h"

#include <QWidget>

class QLabel;
class QListWidget;
class QTabWidget;

namespace kelvarro {

class WorkTreeView;
class ImagePage;
class MusicConversionPage;
class CompressPage;
class EncryptionPage;

// Main page 1: the work tree, the job list (処理リスト, what the last tool took)
// and the four tool pages.
class FileConversionPage : public QWidget {
    Q_OBJECT
public:
    FileConversionPage(AppContext& context, ImagePage* imagePage, MusicConversionPage* musicPage,
                       CompressPage* compressPage, EncryptionPage* encryptionPage,
                       QWidget* parent = nullptr);

    // Set once at start-up: the number of category nodes.
    void setCategoryCount(int count) { m_categoryCount = count; }
    int categoryCount() const { return m_categoryCount; }

    // Empties both selected-file boxes, music first.
    void clearSelectedFiles();

    WorkTreeView* tree() const { return m_tree; }
    QListWidget* workList() const { return m_workList; }
    QLabel* workListCaption() const { return m_workListCaption; }
    QTabWidget* toolTabs() const { return m_subTab; }

private:
    void onNodeClicked(int index);
    void forgetRemovedFiles(const QStringList& paths);

    AppContext& m_context;
    WorkTreeView* m_tree = nullptr;
    QLabel* m_workListCaption = nullptr;
    QListWidget* m_workList = nullptr;
    QTabWidget* m_subTab = nullptr;
    MusicConversionPage* m_musicPage;
    EncryptionPage* m_encryptionPage;
    int m_categoryCount = 0;
};

}  // namespace kelvarro
