#pragma once

#include "core/path_functions.h"

#include <QString>
#include <QStringList>

namespace kelvarro {

// The music files the converter reads: MP3, WAV, FLAC, Ogg Vorbis, Opus,
// M4A (AAC, ALAC), WMA and AIFF, as extensions with their dot.
inline const QStringList& musicExtensions() {
    static const QStringList extensions = {QStringLiteral(".mp3"),  QStringLiteral(".wav"),
                                           QStringLiteral(".flac"), QStringLiteral(".ogg"),
                                           QStringLiteral(".oga"),  QStringLiteral(".opus"),
                                           QStringLiteral(".m4a"),  QStringLiteral(".wma"),
                                           QStringLiteral(".aif"),  QStringLiteral(".aiff")};
    return extensions;
}

// True when the path's extension is one of musicExtensions(), in any letter case.
inline bool isMusicFile(const QString& path) {
    return musicExtensions().contains(GetFileExtension(path), Qt::CaseInsensitive);
}

}  // namespace kelvarro
