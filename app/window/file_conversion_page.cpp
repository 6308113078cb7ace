/*
 * Lays out the file conversion page, with the work tree and the job list in a left column and the
 * four tool pages as tabs on the right. The job list is rebuilt from jobList on each change and
 * emptied whenever the work tree resets, gains a node or loses files. A tree click feeds
 * selectedFilesForClick, which fills the music or encryption page's file box depending on the
 * current tool tab. The category count that the rule receives is 0 until setCategoryCount is
 * called.
 */
#include "file_conversion_page.h"

#include "tools/compress_page.h"
#include "tools/encryption_page.h"
#include "tools/image_page.h"
#include "tools/music_conversion_page.h"
#include "worklist/selected_file_rule.h"
#include "worklist/work_tree_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kelvarro {

FileConversionPage::FileConversionPage(AppContext& context, ImagePage* imagePage,
                                       MusicConversionPage* musicPage, CompressPage* compressPage,
                                       EncryptionPage* encryptionPage, QWidget* parent)
    : QWidget(parent),
      m_context(context),
      m_musicPage(musicPage),
      m_encryptionPage(encryptionPage) {
    setObjectName(QStringLiteral("FileConversionPage"));
    auto* layout = new QHBoxLayout(this);
    auto* lists = new QVBoxLayout;
    m_tree = new WorkTreeView(context.workTree, this);
    // Stretch 3 against the list's 1 gives the tree three quarters of the column's spare height;
    // the column (2) and the tabs (3) split the width in the same way.
    lists->addWidget(m_tree, 3);
    m_workListCaption = new QLabel(QStringLiteral("処理リスト(&L):"), this);
    m_workListCaption->setObjectName(QStringLiteral("WorkListCaption"));
    lists->addWidget(m_workListCaption);
    m_workList = new QListWidget(this);
    m_workList->setObjectName(QStringLiteral("WorkList"));
    m_workList->setAccessibleName(QStringLiteral("処理リスト"));
    // NoSelection makes the list display-only; items cannot be selected.
    m_workList->setSelectionMode(QAbstractItemView::NoSelection);
    m_workList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_workList->setItemDelegate(new PathLabelDelegate(m_workList));
    // The buddy lets the &L mnemonic in the caption move the focus to the list.
    m_workListCaption->setBuddy(m_workList);
    lists->addWidget(m_workList, 1);
    layout->addLayout(lists, 2);

    m_subTab = new QTabWidget(this);
    m_subTab->setObjectName(QStringLiteral("SubTab_Select"));
    m_subTab->addTab(imagePage, QStringLiteral("画像一括変換"));
    m_subTab->addTab(musicPage, QStringLiteral("音楽変換"));
    m_subTab->addTab(compressPage, QStringLiteral("ファイル圧縮"));
    m_subTab->addTab(encryptionPage, QStringLiteral("ファイル暗号化"));
    m_subTab->setCurrentIndex(0);
    layout->addWidget(m_subTab, 3);

    // The list is cleared and refilled in entries() order on every change, never patched.
    connect(&context.jobList, &JobList::changed, this, [this] {
        m_workList->clear();
        for (const QString& path : m_context.jobList.entries()) {
            auto* item = new QListWidgetItem(m_workList);
            // The item is appended first so that it has a model index; the path is then stored on
            // that index through setPathItemData rather than through the item's text.
            setPathItemData(*m_workList->model(), m_workList->indexFromItem(item), path);
        }
    });
    // The list shows what the last tool took: once the files change it is
    // out of date.
    connect(&context.workTree, &WorkTree::reset, m_workList, &QListWidget::clear);
    connect(&context.workTree, &WorkTree::nodeAdded, m_workList, &QListWidget::clear);
    // A removal also empties the list, and it clears a selected-file box whose file was removed.
    connect(&context.workTree, &WorkTree::filesRemoved, this,
            &FileConversionPage::forgetRemovedFiles);
    connect(m_tree, &WorkTreeView::nodeClicked, this, &FileConversionPage::onNodeClicked);
}

void FileConversionPage::forgetRemovedFiles(const QStringList& paths) {
    m_workList->clear();
    // A removed file is no longer the one a tool page will take.
    if (paths.contains(m_musicPage->musicFileName())) {
        m_musicPage->setMusicFileName(QString());
    }
    if (paths.contains(m_encryptionPage->passFileName())) {
        m_encryptionPage->setPassFileName(QString());
    }
}

void FileConversionPage::clearSelectedFiles() {
    m_musicPage->setMusicFileName(QString());
    m_encryptionPage->setPassFileName(QString());
}

void FileConversionPage::onNodeClicked(int index) {
    const QString text = m_context.workTree.node(index).text;
    // The tool page is read again for the second box, as the rule has it.
    for (int page : {kMusicToolPage, kLockToolPage}) {
        if (m_subTab->currentIndex() != page) {
            continue;
        }
        // Only the names the rule returns are applied; an empty optional leaves that box as it
        // was.
        const SelectedFiles files = selectedFilesForClick(page, index, m_categoryCount, text);
        if (files.musicFileName) {
            m_musicPage->setMusicFileName(*files.musicFileName);
        }
        if (files.passFileName) {
            m_encryptionPage->setPassFileName(*files.passFileName);
        }
    }
}

}  // namespace kelvarro
