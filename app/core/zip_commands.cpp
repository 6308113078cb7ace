/*
 * Builds the command lines for the unpacking and zip tools, with checks that refuse paths the
 * unescaped lines cannot carry, and turns an archive's listing into tree rows. For unpacking, the
 * stem gives unpackDestination, and unpackRefusal vets the paths before unpackCommand is built.
 * For zipping, entries pass through archiveBaseFolder, archiveListContent and archivePath, with
 * zipRefusal checked before zipCommand.
 */
#include "zip_commands.h"

#include "core/display_name.h"
#include "core/path_functions.h"

#include <QDate>
#include <QHash>
#include <QTime>

#include <cstring>

namespace kelvarro {

namespace {
QString quoted(const QString& text) {
    // No escaping happens here, so a path must pass isPassableQuoted first.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

QString cannotPass(const QString& path) {
    return QStringLiteral("コマンドラインに渡せない文字（\" や制御文字）を含むパスです: ") +
           displayName(path);
}
}  // namespace

bool isPassableQuoted(const QString& path) {
    return !path.contains(QLatin1Char('"')) && !hasControlCharacter(path);
}

bool isPassableListed(const QString& path) {
    return !hasControlCharacter(path);
}

namespace {
struct ArchiveExtension {
    const char* extension;
    const char* kind;
};

// Longest first, so that ".tar.gz" wins over ".gz" (which is no archive).
constexpr ArchiveExtension kArchiveExtensions[] = {
    {".tar.bz2", "TAR"}, {".tar.zst", "TAR"}, {".tar.gz", "TAR"}, {".tar.xz", "TAR"},
    {".tbz2", "TAR"},    {".tar", "TAR"},     {".tgz", "TAR"},    {".txz", "TAR"},
    {".zip", "ZIP"},     {".lzh", "LZH"},     {".lha", "LZH"},    {".7z", "7z"},
    {".rar", "RAR"},     {".cab", "CAB"},     {".iso", "ISO"},
};

const ArchiveExtension* archiveExtension(const QString& path) {
    // The file name alone: a folder named "x.tar" holds no extension.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    for (const ArchiveExtension& known : kArchiveExtensions) {
        // The first match in table order wins, so "a.TAR.GZ" takes ".tar.gz" and kind TAR.
        if (name.endsWith(QLatin1String(known.extension), Qt::CaseInsensitive)) {
            return &known;
        }
    }
    return nullptr;
}
}  // namespace

QString archiveKind(const QString& path) {
    const ArchiveExtension* known = archiveExtension(path);
    return known ? QString::fromLatin1(known->kind) : QString();
}

QString archiveStem(const QString& path) {
    const ArchiveExtension* known = archiveExtension(path);
    if (!known) {
        return GetFileBaseName(path);
    }
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The matched suffix has the extension's length in any case: "photos.tar.gz" has 13
    // characters, minus 7, which leaves "photos".
    return name.left(name.size() - qsizetype(std::strlen(known->extension)));
}

QString unpackDestination(const ProgramFolder& folder, const QString& archive) {
    const QString base = archiveStem(archive);
    // ".zip" leaves an empty stem and "...zip" leaves "..", which would name Compress itself or
    // its parent.
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) {
        return {};
    }
    return folder.child(ProgramFolder::kCompress) + QLatin1Char('/') + base + QLatin1Char('/');
}

QString unpackCommand(const ProgramFolder& folder, const QString& archive) {
    return QStringLiteral("-x -o -q ") + quoted(archive) + QLatin1Char(' ') +
           quoted(unpackDestination(folder, archive)) + QStringLiteral(" *.*");
}

QString unpackRefusal(const ProgramFolder& folder, const QString& archive) {
    const QString destination = unpackDestination(folder, archive);
    if (destination.isEmpty()) {
        return QStringLiteral("展開先のフォルダ名にできない名前です: ") + displayName(archive);
    }
    // The name check comes first, then the archive and the destination in that order; the first
    // failing path is the one named.
    for (const QString& path : {archive, destination}) {
        if (!isPassableQuoted(path)) {
            return cannotPass(path);
        }
    }
    return {};
}

QString GetFolderPart(const QString& path) {
    // The loop stops at index 1: "/x/y.txt" gives "/x/", while "/a" comes back whole.
    for (qsizetype i = path.size() - 1; i >= 1; --i) {
        if (path[i] == QLatin1Char('/')) {
            return path.left(i + 1);
        }
    }
    return path;
}

QString archiveBaseFolder(const QStringList& entries) {
    QString base = GetFolderPart(entries.value(0));
    auto holdsAll = [&entries](const QString& folder) {
        for (const QString& entry : entries) {
            if (!entry.startsWith(folder)) {
                return false;
            }
        }
        return true;
    };
    // Walk up from the first entry's folder until every entry lies below it.
    while (!holdsAll(base)) {
        // Searching from size - 2 skips base's own trailing '/'. For "/a/b/c.txt" and
        // "/a/d/e.txt", "/a/b/" fails, the cut lands at 2, and "/a/" holds both.
        const qsizetype cut =
            base.size() > 1 ? base.lastIndexOf(QLatin1Char('/'), base.size() - 2) : -1;
        if (cut < 0) {
            // No '/' is left to climb to, as with relative paths in different folders, so it falls
            // back to the first entry's folder.
            return GetFolderPart(entries.value(0));
        }
        base = base.left(cut + 1);
    }
    return base;
}

QByteArray archiveListContent(const QStringList& entries, const QString& baseFolder) {
    QByteArray content;
    for (const QString& entry : entries) {
        // A path outside the base gets only its base name and extension, without folders.
        const QString name = entry.startsWith(baseFolder)
                                 ? entry.mid(baseFolder.size())
                                 : GetFileBaseName(entry) + GetFileExtension(entry);
        content += name.toUtf8() + "\r\n";
    }
    return content;
}

QString archivePath(const QString& outputFolder, const QStringList& entries) {
    return outputFolder + QLatin1Char('/') + GetFileBaseName(entries.value(0)) +
           QStringLiteral(".zip");
}

QString zipCommand(const QString& archive, const QString& baseFolder, const QString& listFile) {
    return QStringLiteral("-r  -9 ") + quoted(archive) + QLatin1Char(' ') + quoted(baseFolder) +
           QStringLiteral(" @") + listFile;
}

QString zipRefusal(const QString& archive, const QString& baseFolder, const QString& listFile,
                   const QStringList& entries) {
    // The list file's path runs unquoted to the end of the line.
    for (const QString& path : {archive, baseFolder, listFile}) {
        if (!isPassableQuoted(path)) {
            return cannotPass(path);
        }
    }
    // Entries sit one per line without quotes, so only control characters, which could break a
    // line, refuse them.
    for (const QString& entry : entries) {
        if (!isPassableListed(entry)) {
            return cannotPass(entry);
        }
    }
    return {};
}

QString dosDateTimeText(uint32_t dosDateTime) {
    const uint32_t date = dosDateTime >> 16;
    const uint32_t time = dosDateTime & 0xFFFF;
    // The date holds the year since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day in
    // bits 0 to 4; the time holds the hour, the minute and the seconds halved. 0x58A1645C gives
    // "2024/05/01 12:34:56".
    const QDate day(int(1980 + (date >> 9)), int((date >> 5) & 0x0F), int(date & 0x1F));
    const QTime clock(int(time >> 11), int((time >> 5) & 0x3F), int((time & 0x1F) * 2));
    // Month 0, day 0, hour 24 or a seconds field over 29 make Qt's date or time invalid.
    if (!day.isValid() || !clock.isValid()) {
        return {};
    }
    return day.toString(QStringLiteral("yyyy/MM/dd")) + QLatin1Char(' ') +
           clock.toString(QStringLiteral("HH:mm:ss"));
}

QList<ContentsNode> contentsTree(const QList<ArchiveEntry>& entries) {
    QList<ContentsNode> nodes;
    // A folder's path from the top, its parts joined by '/', to its row.
    QHash<QString, int> folders;
    for (const ArchiveEntry& entry : entries) {
        QStringList parts = entry.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Dropping "." parts makes "./a/x" and "a/x" share the folder row of "a"; a name made only
        // of such parts yields no row.
        parts.removeAll(QStringLiteral("."));
        if (parts.isEmpty()) {
            continue;
        }
        int parent = -1;
        QString path;
        // A folder entry's own last part is a folder too, so it is looked up or made here rather
        // than appended as a file.
        const qsizetype folderParts = entry.isFolder ? parts.size() : parts.size() - 1;
        for (qsizetype i = 0; i < folderParts; ++i) {
            path += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
            auto found = folders.constFind(path);
            if (found == folders.constEnd()) {
                ContentsNode folder;
                folder.name = displayName(parts[i]);
                folder.parent = parent;
                folder.isFolder = true;
                nodes.append(folder);
                found = folders.insert(path, int(nodes.size() - 1));
            }
            // For "a/b/c.txt" in an empty tree, rows 0 "a" (parent -1) and 1 "b" (parent 0) are
            // made, and the file becomes row 2 with parent 1.
            parent = *found;
        }
        if (entry.isFolder) {
            // parent is at least 0 here, since a folder entry with any part runs the loop at least
            // once.
            nodes[parent].dosDateTime = entry.dosDateTime;
            continue;
        }
        ContentsNode file;
        file.name = displayName(parts.last());
        file.parent = parent;
        file.size = entry.size;
        file.dosDateTime = entry.dosDateTime;
        nodes.append(file);
    }
    return nodes;
}

}  // namespace kelvarro
