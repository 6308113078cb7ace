#include "display_name.h"

#include <QList>

namespace kelvarro {

namespace {

bool mustEscape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

QString hex(char32_t c, int digits) {
    return QString::number(static_cast<uint>(c), 16)
        .toUpper()
        .rightJustified(digits, QLatin1Char('0'));
}

}  // namespace

QString displayName(const QString& name) {
    QString shown;
    shown.reserve(name.size());
    for (const char32_t c : name.toUcs4()) {
        if (!mustEscape(c)) {
            shown += QString::fromUcs4(&c, 1);
        } else if (c < 0x80) {
            shown += QStringLiteral("\\x") + hex(c, 2);
        } else {
            shown += QStringLiteral("\\u{") + hex(c, 4) + QLatin1Char('}');
        }
    }
    return shown;
}

}  // namespace kelvarro
