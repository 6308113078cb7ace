/*
 * Puts a window into a busy state for the life of a BusyScope and restores it in release, which
 * the destructor also calls. m_active lets release run once, so each override cursor set here is
 * restored exactly once. The keep-one-control mode records everything it disabled so release
 * enables just those.
 */
#include "busy_scope.h"

#include <QAction>
#include <QApplication>

namespace kelvarro {

BusyScope::BusyScope(QWidget* window, QWidget* keepEnabled) : m_window(window) {
    // A control outside the window cannot be kept, so the whole window is disabled instead.
    if (m_window && keepEnabled && m_window->isAncestorOf(keepEnabled)) {
        m_wholeWindow = false;
        disableAllBut(keepEnabled);
    } else if (m_window) {
        m_window->setEnabled(false);
    }
    // Busy, yet the 中止 button answers: the cursor says both.
    QApplication::setOverrideCursor(m_wholeWindow ? Qt::WaitCursor : Qt::BusyCursor);
}

BusyScope::~BusyScope() {
    release();
}

void BusyScope::disableAllBut(QWidget* keep) {
    // Walks up from the kept control to the window, disabling the siblings at each level; the
    // control's ancestors stay enabled, which keeps it usable.
    for (QWidget* onPath = keep; onPath != m_window; onPath = onPath->parentWidget()) {
        QWidget* parent = onPath->parentWidget();
        for (QObject* child : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            // Child windows (a library's progress window) keep their own state.
            if (widget == nullptr || widget == onPath || widget->isWindow() ||
                widget->testAttribute(Qt::WA_ForceDisabled)) {
                continue;
            }
            widget->setEnabled(false);
            m_disabled.append(widget);
        }
    }
    // Only actions enabled now are disabled and recorded.
    for (QAction* action : m_window->actions()) {
        if (action->isEnabled()) {
            action->setEnabled(false);
            m_disabledActions.append(action);
        }
    }
    m_acceptedDrops = m_window->acceptDrops();
    m_window->setAcceptDrops(false);
}

void BusyScope::release() {
    if (!m_active) {
        return;
    }
    m_active = false;
    // Restored even when the window is gone, to balance the constructor's cursor.
    QApplication::restoreOverrideCursor();
    if (!m_window) {
        return;
    }
    if (m_wholeWindow) {
        m_window->setEnabled(true);
        return;
    }
    // Weak pointers skip widgets deleted while busy.
    for (const QPointer<QWidget>& widget : m_disabled) {
        if (widget) {
            widget->setEnabled(true);
        }
    }
    for (const QPointer<QAction>& action : m_disabledActions) {
        if (action) {
            action->setEnabled(true);
        }
    }
    m_window->setAcceptDrops(m_acceptedDrops);
}

}  // namespace kelvarro
