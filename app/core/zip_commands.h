#pragma once

#include "core/program_folder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace kelvarro {

// The command lines and the list file have no escapes: a path with a double
// quote (quoted on a line) or a control character (anywhere) cannot be passed
// without changing what the line says. These say whether it can.
bool isPassableQuoted(const QString& path);
bool isPassableListed(const QString& path);

// The kind of archive a name says it is, by its extension in any case:
// "ZIP" (.zip), "LZH" (.lzh .lha), "7z", "RAR", "TAR" (.tar and the
// compressed tars .tar.gz .tgz .tar.bz2 .tbz2 .tar.xz .txz .tar.zst), "CAB",
// "ISO"; empty for any other name. The unpacking library reads an archive by
// its content, so this only sorts a name and words the question.
QString archiveKind(const QString& path);

// The archive's file name without its whole archive extension:
// "photos.tar.gz" -> "photos", "a.b.ZIP" -> "a.b".
QString archiveStem(const QString& path);

// -x -o -q "<archive>" "<program folder>/Compress/<archive stem>/" *.*
QString unpackCommand(const ProgramFolder& folder, const QString& archive);

// The folder unpackCommand unpacks into, or empty when the archive's stem
// cannot be a folder inside Compress ("", "." or "..": "...zip" would
// otherwise unpack over the program folder).
QString unpackDestination(const ProgramFolder& folder, const QString& archive);

// Why the archive cannot be unpacked safely (naming the file), or empty.
QString unpackRefusal(const ProgramFolder& folder, const QString& archive);

// The folder part of a path with its trailing '/'. The first character is
// never taken as the separator: a path with no '/' after it comes back whole.
QString GetFolderPart(const QString& path);

// The folder the archived names are relative to: the first entry's folder
// part when every entry lies below it (the usual drop from one folder),
// else the deepest folder that holds them all.
QString archiveBaseFolder(const QStringList& entries);

// The archive list: each entry relative to the base folder (a bare file name
// for entries directly in it), one per line, CR LF.
QByteArray archiveListContent(const QStringList& entries, const QString& baseFolder);

// The output folder + "/" + the first entry's base name + ".zip".
QString archivePath(const QString& outputFolder, const QStringList& entries);

// -r  -9 "<archive>" "<folder part of the first entry>" @<list file>
QString zipCommand(const QString& archive, const QString& baseFolder, const QString& listFile);

// Why the entries cannot be archived with these paths (naming the file), or
// empty.
QString zipRefusal(const QString& archive, const QString& baseFolder, const QString& listFile,
                   const QStringList& entries);

// One entry of an archive as the unpacking library lists it.
struct ArchiveEntry {
    QString name;  // as stored, '/' between folders
    quint64 size = 0;
    uint32_t dosDateTime = 0;  // MS-DOS date (high 16 bits) and time, local
    bool isFolder = false;
};

// "2024/05/01 12:34:56" for an MS-DOS date and time as archivers store it
// (the local time they wrote, shown as it is); empty for a value that is no
// date (month or day 0, hour 24...).
QString dosDateTimeText(uint32_t dosDateTime);

// One row of an archive's contents shown as a tree.
struct ContentsNode {
    QString name;     // one part of the entry's name, escaped for display
    int parent = -1;  // the index of the folder row holding it; -1 at the top
    quint64 size = 0;
    uint32_t dosDateTime = 0;  // 0 for a folder only its entries imply
    bool isFolder = false;
};

// The entries as a tree, in archive order: each name split at '/', every
// folder a name passes through made once whether or not the archive lists
// it, empty and "." parts left out. A folder's row always comes before the
// rows inside it.
QList<ContentsNode> contentsTree(const QList<ArchiveEntry>& entries);

}  // namespace kelvarro
