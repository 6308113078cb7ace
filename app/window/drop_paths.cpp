#include "drop_paths.h"

#include <QMimeData>
#include <QUrl>

namespace kelvarro {

QStringList dropPaths(const QMimeData& mime) {
    QStringList paths;
    for (const QUrl& url : mime.urls()) {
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

}  // namespace kelvarro
