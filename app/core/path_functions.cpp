/*
 * Splits the text after the last '/' at its last dot; a path with no '/' is taken whole, since
 * lastIndexOf gives -1 and mid then starts at 0.
 */
#include "path_functions.h"

namespace kelvarro {

namespace {

QString finalComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

QString GetFileBaseName(const QString& path) {
    const QString name = finalComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString GetFileExtension(const QString& path) {
    const QString name = finalComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

}  // namespace kelvarro
