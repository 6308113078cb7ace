/*
 * Builds argument strings for an archiver. One unpacks an archive into a folder named after it
 * under the compress folder; the others pack the files named in a list file into a zip named after
 * the first entry. Paths are double-quoted so that spaces survive, and list entries drop their
 * folders.
 */
#include "zip_commands.h"

#include "worklist/path_functions.h"

namespace kelvarro {

namespace {
QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }
}  // namespace

QString unpackCommand(const ProgramFolder& folder, const QString& archive) {
    // Worked: "d/pics.zip" unpacks into the "pics/" subfolder of the compress folder, ending with
    // a slash.
    return QStringLiteral("-x -o -q ") + quoted(archive) + QLatin1Char(' ') +
           quoted(folder.child(ProgramFolder::kCompress) + QLatin1Char('/') +
                  GetFileBaseName(archive) + QLatin1Char('/')) +
           QStringLiteral(" *.*");
}

QString GetFolderPart(const QString& path) {
    // Stops at index 1, so a slash at index 0 never counts: "a/b/c.txt" gives "a/b/", and a path
    // with no later slash comes back whole.
    for (qsizetype i = path.size() - 1; i >= 1; --i) {
        if (path[i] == QLatin1Char('/')) {
            return path.left(i + 1);
        }
    }
    return path;
}

QByteArray archiveListContent(const QStringList& entries) {
    QByteArray content;
    for (const QString& entry : entries) {
        // Each line is the bare name plus its extension in UTF-8, ended by CRLF.
        content += (GetFileBaseName(entry) + GetFileExtension(entry)).toUtf8() + "\r\n";
    }
    return content;
}

QString archivePath(const ProgramFolder& folder, const QStringList& entries) {
    // Named after the first entry: "x/photo.jpg" gives "photo.zip" in the compress folder.
    return folder.child(ProgramFolder::kCompress) + QLatin1Char('/') +
           GetFileBaseName(entries.value(0)) + QStringLiteral(".zip");
}

QString zipCommand(const QString& archive, const QString& baseFolder, const QString& listFile) {
    // The list file goes unquoted right after the @.
    return QStringLiteral("-r  -9 ") + quoted(archive) + QLatin1Char(' ') + quoted(baseFolder) +
           QStringLiteral(" @") + listFile;
}

}  // namespace kelvarro
