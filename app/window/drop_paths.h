#pragma once

#include <QStringList>

class QMimeData;

namespace kelvarro {

// The local files and folders of a drop, in drop order, without a trailing '/'.
QStringList dropPaths(const QMimeData& mime);

}  // namespace kelvarro
