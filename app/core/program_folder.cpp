#include "program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kelvarro {

ProgramFolder::ProgramFolder(QString path) : m_path(std::move(path)) {
    while (m_path.size() > 1 && m_path.endsWith(QLatin1Char('/'))) {
        m_path.chop(1);
    }
}

ProgramFolder ProgramFolder::ofRunningProgram() {
    // /proc/self/exe names the real binary even when started through a link.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!exe.isEmpty()) {
        return ProgramFolder(QFileInfo(exe).absolutePath());
    }
    return ProgramFolder(QCoreApplication::applicationDirPath());
}

QString ProgramFolder::child(const QString& name) const {
    return m_path + QLatin1Char('/') + name;
}

}  // namespace kelvarro
