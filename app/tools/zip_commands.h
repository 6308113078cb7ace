#pragma once

#include "core/program_folder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kelvarro {

// -x -o -q "<archive>" "<program folder>/Compress/<archive base name>/" *.*
QString unpackCommand(const ProgramFolder& folder, const QString& archive);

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

// Program folder + "/Compress/" + the first entry's base name + ".zip".
QString archivePath(const ProgramFolder& folder, const QStringList& entries);

// -r  -9 "<archive>" "<folder part of the first entry>" @<list file>
QString zipCommand(const QString& archive, const QString& baseFolder, const QString& listFile);

}  // namespace kelvarro
