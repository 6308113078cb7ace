#pragma once

#include "core/prompter.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QAction;
class QWidget;

namespace kelvarro {

// Fills the work tree without dragging: a file dialog (Ctrl+O), a folder
// dialog (Ctrl+Shift+O) and pasting file URLs (Ctrl+V in the work tree), also
// offered in the work tree's context menu. Each hands its paths to the same
// intake as a drop, which adds them to the tree; a cancelled dialog or a
// paste without files changes nothing.
class FileAdding : public QObject {
    Q_OBJECT
public:
    using Intake = std::function<void(const QStringList& paths)>;

    FileAdding(Prompter& prompter, QWidget& window, QWidget& tree, Intake intake);

    void addFiles();
    void addFolder();
    void paste();

    QAction* addFilesAction() const { return m_addFiles; }
    QAction* addFolderAction() const { return m_addFolder; }
    QAction* pasteAction() const { return m_paste; }

private:
    void hand(const QStringList& paths);

    Prompter& m_prompter;
    Intake m_intake;
    QAction* m_addFiles = nullptr;
    QAction* m_addFolder = nullptr;
    QAction* m_paste = nullptr;
};

}  // namespace kelvarro
