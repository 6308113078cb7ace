#pragma once

#include <QString>

namespace kelvarro {

// A name from a file or a library (a dropped path, an archive entry named in
// a library's reason) as it may be shown in a message box or on a terminal:
// control characters (C0, DEL, C1), line and paragraph separators and
// bidirectional controls become \xNN or \u{NNNN}, so a name can neither add
// lines to a message, reorder its text nor send escape sequences.
QString displayName(const QString& name);

}  // namespace kelvarro
