#pragma once

#include "core/job.h"

#include <functional>

class QPushButton;
class QWidget;

namespace kelvarro {

// Starts work as a job with the main window disabled and the wait cursor
// shown until it ends. Then the window is enabled again, onFinished runs on
// the GUI thread with the job (for its failure) and the work's result, and
// the job is deleted. The job belongs to owner, so a page that goes first
// takes it along; connect to its progress signal before control returns to
// the event loop.
//
// With a stop button (makeStopButton), that button alone stays usable while
// the job runs and asks the job to stop; the job counts as the user's work
// (Job::stopAll reaches it when the window closes).
Job* startBusyJob(QObject* owner, QWidget* window, Job::Work work,
                  std::function<void(Job& job, const QVariant& result)> onFinished,
                  QPushButton* stopButton = nullptr);

}  // namespace kelvarro
