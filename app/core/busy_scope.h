#pragma once

#include <QPointer>
#include <QWidget>

namespace kelvarro {

// Disables the main window and shows the wait cursor for the life of the
// scope; restores both on every way out, exceptions included.
class BusyScope {
public:
    explicit BusyScope(QWidget* window);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // Ends the busy state early (before a closing message, say).
    void release();

private:
    QPointer<QWidget> m_window;
    bool m_active = true;
};

}  // namespace kelvarro
