#include "stop_button.h"

#include <QPushButton>

namespace kelvarro {

QPushButton* makeStopButton(QWidget* parent, const QString& objectName) {
    auto* button = new QPushButton(QStringLiteral("中止"), parent);
    button->setObjectName(objectName);
    button->setToolTip(QStringLiteral("処理を中止します (Esc)"));
    // Esc reaches it wherever the focus is in the window; a disabled or
    // hidden button (no job, another page) does not take it.
    button->setShortcut(QKeySequence(Qt::Key_Escape));
    button->setEnabled(false);
    return button;
}

}  // namespace kelvarro
