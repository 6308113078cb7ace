#include "display_name.h"

#include "common/shown_text.h"

namespace kelvarro {

QString displayName(const QString& name) {
    return QString::fromStdString(common::shownText(name.toStdString()));
}

}  // namespace kelvarro
