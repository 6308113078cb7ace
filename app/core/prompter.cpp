/*
 * Shows the program's dialogs modally over the parent window: message boxes mapped from a
 * request's icon and buttons, a masked password box, a tree of an archive's entries and Qt's own
 * file dialog. Each function builds its dialog on the stack, runs exec and turns what the user did
 * into the Prompter's answer types, so no dialog outlives its call.
 */
#include "prompter.h"

#include "core/display_name.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <vector>

namespace kelvarro {

PromptAnswer MessageBoxPrompter::ask(const PromptRequest& request) {
    QMessageBox box(m_parent);
    box.setWindowTitle(request.title);
    box.setText(request.text);
    switch (request.icon) {
        case PromptIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case PromptIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case PromptIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case PromptIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case PromptIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
    }
    // YesNo and OkCancel make their positive button the default, so Enter accepts.
    switch (request.buttons) {
        case PromptButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case PromptButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            break;
        case PromptButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            break;
    }
    QPushButton* open = nullptr;
    if (!request.openFolder.isEmpty()) {
        // The folder is escaped for display only; the raw path is what gets opened.
        box.setInformativeText(QStringLiteral("出力先: ") + displayName(request.openFolder));
        open = box.addButton(QStringLiteral("フォルダを開く(&O)"), QMessageBox::ActionRole);
        open->setObjectName(QStringLiteral("OpenFolderButton"));
    }
    QPushButton* more = nullptr;
    if (!request.moreButton.isEmpty()) {
        more = box.addButton(request.moreButton, QMessageBox::ActionRole);
        more->setObjectName(QStringLiteral("MoreButton"));
    }
    // exec's result only names standard buttons, so the added buttons are told apart by
    // clickedButton, checked before the switch.
    const int chosen = box.exec();
    if (more != nullptr && box.clickedButton() == more) {
        return PromptAnswer::More;
    }
    // Opening the folder also closes the box and counts as Ok for the caller.
    if (open != nullptr && box.clickedButton() == open) {
        // The desktop's file manager, through xdg-open on X11 and Wayland.
        QDesktopServices::openUrl(QUrl::fromLocalFile(request.openFolder));
        return PromptAnswer::Ok;
    }
    switch (chosen) {
        case QMessageBox::Yes:
            return PromptAnswer::Yes;
        case QMessageBox::No:
            return PromptAnswer::No;
        case QMessageBox::Ok:
            return PromptAnswer::Ok;
        default:
            // Closing the box by its title bar answers the negative choice.
            return request.buttons == PromptButtons::YesNo ? PromptAnswer::No
                   : request.buttons == PromptButtons::Ok  ? PromptAnswer::Ok
                                                           : PromptAnswer::Cancel;
    }
}

bool MessageBoxPrompter::askPassword(const PasswordRequest& request, QString& password) {
    QInputDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("PasswordDialog"));
    dialog.setWindowTitle(request.title);
    dialog.setLabelText(request.text);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    // The typed text reaches password only on acceptance; a cancelled box leaves the caller's
    // string as it was.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        password = dialog.textValue();
    }
    // The box's own copy goes before the box does.
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        edit->clear();
    }
    return accepted;
}

void MessageBoxPrompter::showContents(const ContentsRequest& request) {
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("ArchiveContentsDialog"));
    dialog.setWindowTitle(request.title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* caption = new QLabel(displayName(request.archive), &dialog);
    caption->setObjectName(QStringLiteral("ArchiveContentsName"));
    caption->setTextFormat(Qt::PlainText);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    auto* tree = new QTreeWidget(&dialog);
    tree->setObjectName(QStringLiteral("ArchiveContentsTree"));
    tree->setAccessibleName(QStringLiteral("書庫の内容"));
    tree->setHeaderLabels(
        {QStringLiteral("名前"), QStringLiteral("サイズ"), QStringLiteral("更新日時")});
    tree->setUniformRowHeights(true);  // a long list stays quick to scroll
    const QList<ContentsNode> nodes = contentsTree(request.entries);
    const QLocale locale;
    // items[i] is the item of nodes[i], since exactly one is pushed per node in order, so a parent
    // index finds its item directly.
    std::vector<QTreeWidgetItem*> items;
    items.reserve(size_t(nodes.size()));
    QList<QTreeWidgetItem*> topLevel;
    for (const ContentsNode& node : nodes) {
        auto* item = new QTreeWidgetItem;
        // Folders end in '/' to set them apart from files of the same name, and they get no size.
        item->setText(0, node.isFolder ? node.name + QLatin1Char('/') : node.name);
        if (!node.isFolder) {
            item->setText(1, locale.toString(node.size));
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        }
        // A zero DOS date-time leaves the cell empty instead of being formatted.
        item->setText(2, node.dosDateTime != 0 ? dosDateTimeText(node.dosDateTime) : QString());
        // A folder row always comes before the rows inside it.
        if (node.parent < 0) {
            topLevel.append(item);
        } else {
            items[size_t(node.parent)]->addChild(item);
        }
        items.push_back(item);
    }
    // Top-level items are added in one call, after their children have been attached.
    tree->addTopLevelItems(topLevel);
    if (topLevel.size() == 1) {
        topLevel.first()->setExpanded(true);  // the usual archive of one folder
    }
    // The name column takes the spare width while size and date fit their text; the last-section
    // stretch is turned off so the date column does not absorb that width.
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(tree);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("閉じる"));
    // Only rejected is wired: Close has the reject role, and exec returns on it.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(560, 420);
    // Focus starts in the list so the keyboard moves through the entries at once.
    tree->setFocus();
    dialog.exec();
}

// A cancelled dialog gives an empty list; accepted paths are cleaned, e.g. "/home/u/./a//b"
// becomes "/home/u/a/b".
QStringList MessageBoxPrompter::choosePaths(const PathRequest& request) {
    // Qt's own dialog: the same keyboard use and accessibility on every
    // desktop, and a file name box that takes a typed path.
    QFileDialog dialog(m_parent, request.title, QDir::currentPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (request.kind == PathKind::Folder) {
        // Directory mode with ShowDirsOnly picks one folder and hides the files.
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        // ExistingFiles lets the user pick several files, each of which must exist.
        dialog.setFileMode(QFileDialog::ExistingFiles);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    QStringList paths = dialog.selectedFiles();
    for (QString& path : paths) {
        path = QDir::cleanPath(path);
    }
    return paths;
}

}  // namespace kelvarro
