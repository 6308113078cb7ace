#pragma once

#include <QCoreApplication>
#include <QThreadPool>

namespace kelvarro::testing {

// Lets every started job end and runs what its end starts on the GUI thread,
// as the event loop does for the user, jobs started by those handlers too.
inline void finishJobs() {
    QThreadPool* pool = QThreadPool::globalInstance();
    do {
        pool->waitForDone();
        QCoreApplication::processEvents();
    } while (pool->activeThreadCount() > 0);
}

}  // namespace kelvarro::testing
