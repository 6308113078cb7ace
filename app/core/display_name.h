#pragma once

#include <QString>

namespace kelvarro {

// A name from a file or a library (a dropped path, an archive entry named in
// a library's reason) as it may be shown in a message box or on a terminal:
// control characters (C0, DEL, C1), line and paragraph separators and
// bidirectional controls become \xNN or \u{NNNN}, so a name can neither add
// lines to a message, reorder its text nor send escape sequences.
QString displayName(const QString& name);

// A path as the lists show it, file name first: "photo.jpg — /home/user/Pictures".
// Both parts are escaped as displayName does; a trailing '/' is not a name.
struct ShownPath {
    QString name;
    QString folder;
};
ShownPath shownPathParts(const QString& path);
inline const QString kShownPathSeparator = QStringLiteral(" — ");
QString shownPath(const QString& path);

}  // namespace kelvarro
