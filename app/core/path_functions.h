#pragma once

#include <QString>

namespace kelvarro {

// The final component of a '/'-separated path, up to its last dot.
// "/a/b.tar.gz" -> "b.tar", "/a/.cfg" -> "", "/x.y/b" -> "b".
QString GetFileBaseName(const QString& path);

// The final component from its last dot on, the dot included, or empty.
// "/a/b.tar.gz" -> ".gz", "/a/b." -> ".", "/a/b" -> "".
QString GetFileExtension(const QString& path);

}  // namespace kelvarro
