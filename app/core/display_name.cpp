/*
 * Escapes names with common::shownText for display and splits a path into its shown name and
 * folder, the two joined by kShownPathSeparator.
 */
#include "display_name.h"

#include "common/shown_text.h"

namespace kelvarro {

QString displayName(const QString& name) {
    return QString::fromStdString(common::shownText(name.toStdString()));
}

ShownPath shownPathParts(const QString& path) {
    QString whole = path;
    // Trailing slashes go, but "/" itself stays: "/a/b/" becomes "/a/b".
    while (whole.size() > 1 && whole.endsWith(QLatin1Char('/'))) {
        whole.chop(1);
    }
    const qsizetype cut = whole.lastIndexOf(QLatin1Char('/'));
    // No slash, or the root alone, gives a name with an empty folder.
    if (cut < 0 || whole.size() == 1) {
        return {displayName(whole), QString()};
    }
    // "/a" yields name "a" with folder "/"; "x/y" yields "y" and "x".
    const QString folder = cut == 0 ? QStringLiteral("/") : whole.left(cut);
    return {displayName(whole.mid(cut + 1)), displayName(folder)};
}

QString shownPath(const QString& path) {
    const ShownPath parts = shownPathParts(path);
    // An empty folder shows the name alone.
    return parts.folder.isEmpty() ? parts.name : parts.name + kShownPathSeparator + parts.folder;
}

}  // namespace kelvarro
