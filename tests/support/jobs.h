#pragma once

#include <QCoreApplication>
#include <QThreadPool>

namespace kelvarro::testing {

// Runs the event loop until every started job has ended and what its end
// starts has run, jobs started by those handlers too, as the user's event
// loop would. Events keep flowing meanwhile, so a job may wait on the GUI.
inline void finishJobs() {
    QThreadPool* pool = QThreadPool::globalInstance();
    do {
        while (!pool->waitForDone(5)) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    } while (pool->activeThreadCount() > 0);
}

}  // namespace kelvarro::testing
