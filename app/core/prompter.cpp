#include "prompter.h"

#include "core/display_name.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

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
        box.setInformativeText(QStringLiteral("出力先: ") + displayName(request.openFolder));
        open = box.addButton(QStringLiteral("フォルダを開く(&O)"), QMessageBox::ActionRole);
        open->setObjectName(QStringLiteral("OpenFolderButton"));
    }
    const int chosen = box.exec();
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

QStringList MessageBoxPrompter::choosePaths(const PathRequest& request) {
    // Qt's own dialog: the same keyboard use and accessibility on every
    // desktop, and a file name box that takes a typed path.
    QFileDialog dialog(m_parent, request.title, QDir::currentPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (request.kind == PathKind::Folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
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
