/*
 * Keeps one tool's chosen output folder in QSettings under "output/" plus the tool's kind. It
 * falls back to the kind's folder in the output root when nothing is stored or the stored path is
 * no longer a directory.
 */
#include "output_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace kelvarro {

namespace {
QString settingsKey(const QString& kind) {
    return QStringLiteral("output/") + kind;
}
}  // namespace

OutputFolder::OutputFolder(const ProgramFolder& folder, QString kind)
    : m_folder(folder), m_kind(std::move(kind)) {}

QString OutputFolder::chosenPath() const {
    const QString chosen = QSettings().value(settingsKey(m_kind)).toString();
    return !chosen.isEmpty() && QFileInfo(chosen).isDir() ? chosen : QString();
}

QString OutputFolder::path() const {
    const QString chosen = chosenPath();
    return chosen.isEmpty() ? defaultPath() : chosen;
}

QString OutputFolder::defaultPath() const {
    return m_folder.child(m_kind);
}

bool OutputFolder::isChosen() const {
    return !chosenPath().isEmpty();
}

void OutputFolder::choose(const QString& path) {
    QSettings settings;
    if (path.isEmpty()) {
        settings.remove(settingsKey(m_kind));
    } else {
        // Stored cleaned, so "/a/b/" and "/a/./b" are both saved as "/a/b".
        settings.setValue(settingsKey(m_kind), QDir::cleanPath(path));
    }
}

}  // namespace kelvarro
