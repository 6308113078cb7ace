#include "busy_scope.h"

#include <QApplication>

namespace kelvarro {

BusyScope::BusyScope(QWidget* window) : m_window(window) {
    if (m_window) {
        m_window->setEnabled(false);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyScope::~BusyScope() {
    release();
}

void BusyScope::release() {
    if (!m_active) {
        return;
    }
    m_active = false;
    QApplication::restoreOverrideCursor();
    if (m_window) {
        m_window->setEnabled(true);
    }
}

}  // namespace kelvarro
