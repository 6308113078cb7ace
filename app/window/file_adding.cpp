/*
 * Gives the work tree keyboard and menu routes for adding files. The file and folder actions work
 * anywhere in the window, the paste action only while the tree has the focus, and a Shift+F10
 * shortcut opens the tree's actions menu at its current item. Each route passes its paths through
 * hand, which drops empty lists, so the intake callback only ever sees at least one path. The
 * actions and the shortcut's slot connection belong to this object, which is a child of the
 * window.
 */
#include "file_adding.h"

#include "window/drop_paths.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMimeData>
#include <QShortcut>
#include <QWidget>

namespace kelvarro {

namespace {

// Builds a keyboard-style context menu event and sends it synchronously, so the tree's
// ActionsContextMenu policy shows its actions. The point is the centre of the current item, or the
// tree's corner (0, 0) when there is no valid current item or the tree is not an item view.
void openContextMenu(QWidget& tree) {
    QPoint at(0, 0);
    if (auto* view = qobject_cast<QAbstractItemView*>(&tree)) {
        const QRect item = view->visualRect(view->currentIndex());
        if (item.isValid()) {
            // visualRect is in viewport coordinates, so it is mapped into the tree's coordinates,
            // which the event expects.
            at = view->viewport()->mapTo(&tree, item.center());
        }
    }
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, tree.mapToGlobal(at));
    QCoreApplication::sendEvent(&tree, &event);
}

}  // namespace

FileAdding::FileAdding(Prompter& prompter, QWidget& window, QWidget& tree, Intake intake)
    : QObject(&window), m_prompter(prompter), m_intake(std::move(intake)) {
    m_addFiles = new QAction(QStringLiteral("ファイルを追加..."), this);
    m_addFiles->setObjectName(QStringLiteral("AddFilesAction"));
    m_addFiles->setShortcut(QKeySequence::Open);
    m_addFolder = new QAction(QStringLiteral("フォルダを追加..."), this);
    m_addFolder->setObjectName(QStringLiteral("AddFolderAction"));
    m_addFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    // The dialogs answer anywhere in the window, as a drop does.
    for (QAction* action : {m_addFiles, m_addFolder}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window.addAction(action);
    }
    // Pasting belongs to the work tree alone: the text boxes paste text.
    m_paste = new QAction(QStringLiteral("貼り付け"), this);
    m_paste->setObjectName(QStringLiteral("PasteFilesAction"));
    m_paste->setShortcut(QKeySequence::Paste);
    m_paste->setShortcutContext(Qt::WidgetShortcut);
    // Ahead of the tree's own actions (removing files), in its menu too.
    tree.insertActions(tree.actions().value(0, nullptr), {m_addFiles, m_addFolder, m_paste});
    tree.setContextMenuPolicy(Qt::ActionsContextMenu);
    // Shift+F10 opens the menu as the Menu key does, at the current item.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), &tree);
    menuKey->setContext(Qt::WidgetShortcut);
    // The lambda holds the tree by reference. The shortcut is the tree's child, so it is destroyed
    // with the tree and cannot fire after the tree is gone.
    connect(menuKey, &QShortcut::activated, this, [&tree] { openContextMenu(tree); });

    connect(m_addFiles, &QAction::triggered, this, &FileAdding::addFiles);
    connect(m_addFolder, &QAction::triggered, this, &FileAdding::addFolder);
    connect(m_paste, &QAction::triggered, this, &FileAdding::paste);
}

void FileAdding::addFiles() {
    hand(m_prompter.choosePaths({QStringLiteral("ファイルを追加"), PathKind::ExistingFiles}));
}

void FileAdding::addFolder() {
    hand(m_prompter.choosePaths({QStringLiteral("フォルダを追加"), PathKind::Folder}));
}

void FileAdding::paste() {
    // A clipboard with no MIME data adds nothing.
    if (const QMimeData* mime = QGuiApplication::clipboard()->mimeData()) {
        hand(pastedPaths(*mime));
    }
}

void FileAdding::hand(const QStringList& paths) {
    if (!paths.isEmpty()) {
        m_intake(paths);
    }
}

}  // namespace kelvarro
