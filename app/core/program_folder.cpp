#include "program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace kelvarro {

namespace {

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

}  // namespace

ProgramFolder::ProgramFolder(QString path)
    : m_path(withoutTrailingSlash(std::move(path))), m_outputRoot(m_path) {}

ProgramFolder::ProgramFolder(QString path, QString outputRoot)
    : m_path(withoutTrailingSlash(std::move(path))),
      m_outputRoot(withoutTrailingSlash(std::move(outputRoot))) {}

ProgramFolder ProgramFolder::ofRunningProgram() {
    // /proc/self/exe names the real binary even when started through a link.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString path =
        exe.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(exe).absolutePath();
    // access() asks as this user, with the folder's own permissions and a
    // read-only mount both counted. A copy installed under /usr or /opt is
    // the system's even for root, who could write there: output beside it
    // would be files no package owns.
    const bool installed =
        path.startsWith(QStringLiteral("/usr/")) || path.startsWith(QStringLiteral("/opt/"));
    const bool writable = !installed && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return ProgramFolder(
        path, outputRootFor(path, writable, QFileInfo(documents).isDir() ? documents : QString(),
                            QDir::homePath()));
}

QString outputRootFor(const QString& programFolder, bool programFolderWritable,
                      const QString& documentsFolder, const QString& homeFolder) {
    if (programFolderWritable) {
        return programFolder;
    }
    const QString base = documentsFolder.isEmpty() ? withoutTrailingSlash(homeFolder)
                                                   : withoutTrailingSlash(documentsFolder);
    return base + QStringLiteral("/Kelvarro");
}

QString ProgramFolder::child(const QString& name) const {
    return m_outputRoot + QLatin1Char('/') + name;
}

}  // namespace kelvarro
