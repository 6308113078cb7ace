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

// The archive list: each entry's bare file name, one per line, CR LF.
QByteArray archiveListContent(const QStringList& entries);

// Program folder + "/Compress/" + the first entry's base name + ".zip".
QString archivePath(const ProgramFolder& folder, const QStringList& entries);

// -r  -9 "<archive>" "<folder part of the first entry>" @<list file>
QString zipCommand(const QString& archive, const QString& baseFolder, const QString& listFile);

}  // namespace kelvarro
