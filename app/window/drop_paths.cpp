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

}  // namespace

QStringList dropPaths(const QMimeData& mime) {
    return localPaths(mime.urls());
}

QStringList pastedPaths(const QMimeData& mime) {
    QList<QUrl> urls = mime.urls();
    if (urls.isEmpty() && mime.hasText()) {
        // File managers and terminals also copy file URLs as plain text.
        for (const QString& line : mime.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QUrl url(line.trimmed());
            if (url.isValid() && url.isLocalFile()) {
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
