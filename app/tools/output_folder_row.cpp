/*
 * Shows where a tool page writes and lets the user choose another folder or go back to the
 * default. The OutputFolder member holds and keeps the choice, while the row only displays it
 * through refresh(). The constructor, the choose path and the reset path all end with refresh(),
 * which keeps the text, the tooltip and the reset button in step.
 */
#include "output_folder_row.h"

#include "core/display_name.h"
#include "core/prompter.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kelvarro {

OutputFolderRow::OutputFolderRow(const ProgramFolder& folder, const QString& kind,
                                 Prompter& prompter, QWidget* parent)
    : QWidget(parent), m_output(folder, kind), m_prompter(prompter) {
    // The kind prefixes every object name, so the rows of different pages stay distinct.
    setObjectName(kind + QStringLiteral("OutputRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(QStringLiteral("出力先(&D):"), this);
    layout->addWidget(caption);
    m_shown = new QLineEdit(this);
    m_shown->setObjectName(kind + QStringLiteral("OutputFolder"));
    m_shown->setReadOnly(true);
    m_shown->setAccessibleName(QStringLiteral("出力先"));
    // The buddy makes the label's mnemonic move focus to the path box.
    caption->setBuddy(m_shown);
    layout->addWidget(m_shown, 1);
    auto* choose = new QPushButton(QStringLiteral("変更..."), this);
    choose->setObjectName(kind + QStringLiteral("OutputChoose"));
    choose->setAccessibleName(QStringLiteral("出力先を変更"));
    connect(choose, &QPushButton::clicked, this, &OutputFolderRow::chooseFolder);
    layout->addWidget(choose);
    m_reset = new QPushButton(QStringLiteral("既定に戻す"), this);
    m_reset->setObjectName(kind + QStringLiteral("OutputReset"));
    m_reset->setAccessibleName(QStringLiteral("出力先を既定に戻す"));
    connect(m_reset, &QPushButton::clicked, this, &OutputFolderRow::resetFolder);
    layout->addWidget(m_reset);
    refresh();
}

void OutputFolderRow::refresh() {
    const QString path = m_output.path();
    // The path is shown escaped; the tooltip holds all of it.
    m_shown->setText(displayName(path));
    m_shown->setToolTip(displayName(path));
    // Puts the cursor at 0 so a long path shows its start.
    m_shown->setCursorPosition(0);
    // Resetting only means something once a folder has been chosen.
    m_reset->setEnabled(m_output.isChosen());
}

void OutputFolderRow::chooseFolder() {
    const QStringList chosen =
        m_prompter.choosePaths({QStringLiteral("出力先フォルダの選択"), PathKind::Folder});
    // An empty list means the dialog was cancelled, and nothing changes.
    if (chosen.isEmpty()) {
        return;
    }
    const QFileInfo folder(chosen.first());
    // A file, a missing folder or a read-only folder is refused with a warning, and the current
    // folder is kept.
    if (!folder.isDir() || !folder.isWritable()) {
        m_prompter.tell(
            QStringLiteral("このフォルダには書き込めません。\n") + displayName(chosen.first()),
            QStringLiteral("出力先"), PromptIcon::Warning);
        return;
    }
    // Stored as an absolute path, so it does not depend on the current directory.
    m_output.choose(folder.absoluteFilePath());
    refresh();
}

void OutputFolderRow::resetFolder() {
    m_output.reset();
    refresh();
}

}  // namespace kelvarro
