#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QAction;

namespace kelvarro {

// Disables the main window and shows the wait cursor for the life of the
// scope; restores both on every way out, exceptions included.
//
// With a control to keep (a job's 中止 button inside the window), everything
// else that takes input is disabled instead: every control off the path from
// the window to that control, the window's own shortcuts and drops. The
// control stays usable, so the job can be stopped, and nothing else can
// start work meanwhile.
class BusyScope {
public:
    explicit BusyScope(QWidget* window, QWidget* keepEnabled = nullptr);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // Ends the busy state early (before a closing message, say).
    void release();

private:
    void disableAllBut(QWidget* keep);

    QPointer<QWidget> m_window;
    bool m_wholeWindow = true;
    bool m_acceptedDrops = false;
    QList<QPointer<QWidget>> m_disabled;
    QList<QPointer<QAction>> m_disabledActions;
    bool m_active = true;
};

}  // namespace kelvarro
