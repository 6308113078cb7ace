#include "drop_paths.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace kelvarro {

namespace {

QStringList localPaths(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        QString path = url.toLocalFile();
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        if (!path.isEmpty()) {
            paths << path;
        }
    }
    return paths;
}

// A line of pasted text as a file: a file URL, or a plain absolute path as
// "copy path" and terminals give it. Spaces around a path are kept when a
// file has them in its name, else taken for the selection's edges.
QUrl pastedLine(QString line) {
    if (line.endsWith(QLatin1Char('\r'))) {
        line.chop(1);
    }
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('/'))) {
        const bool exact = line.startsWith(QLatin1Char('/')) && QFileInfo::exists(line);
        return QUrl::fromLocalFile(exact ? line : trimmed);
    }
    const QUrl url(trimmed);
    return url.isValid() && url.isLocalFile() ? url : QUrl();
}

}  // namespace

QStringList dropPaths(const QMimeData& mime) {
    return localPaths(mime.urls());
}

QStringList pastedPaths(const QMimeData& mime) {
    QList<QUrl> urls = mime.urls();
    if (urls.isEmpty() && mime.hasText()) {
        for (const QString& line : mime.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (const QUrl url = pastedLine(line); !url.isEmpty()) {
                urls << url;
            }
        }
    }
    QStringList paths;
    for (const QString& path : localPaths(urls)) {
        if (QFileInfo::exists(path)) {
            paths << path;
        }
    }
    return paths;
}

}  // namespace kelvarro
