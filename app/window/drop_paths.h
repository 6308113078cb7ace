#pragma once

#include <QStringList>

class QMimeData;

namespace kelvarro {

// The local files and folders of a drop, in drop order, without a trailing '/'.
QStringList dropPaths(const QMimeData& mime);

// The files and folders of a paste: the local URLs of the clipboard, given
// as a URL list or as lines of text, that name something that exists.
QStringList pastedPaths(const QMimeData& mime);

}  // namespace kelvarro
