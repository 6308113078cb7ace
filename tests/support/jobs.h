#pragma once

#include <QCoreApplication>
#include <QThreadPool>

#include "core/job.h"

namespace kelvarro::testing {

// Runs the event loop until every started job has ended and what its end
// starts has run, jobs started by those handlers too, as the user's event
// loop would. Events keep flowing meanwhile, so a job may wait on the GUI.
// The pool's thread count cannot tell this: a job may end between two looks
// at it with its end still queued for the GUI thread.
inline void finishJobs() {
    QThreadPool* pool = QThreadPool::globalInstance();
    while (Job::unfinishedCount() > 0) {
        pool->waitForDone(5);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

}  // namespace kelvarro::testing
