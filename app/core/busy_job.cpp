/*
 * Runs work as a Job owned by owner while a BusyScope keeps the window busy, and wires an optional
 * stop button. The scope is released, the job scheduled for deletion, and onFinished called, in
 * that order, when the job finishes.
 */
#include "busy_job.h"

#include "core/busy_scope.h"

#include <QPointer>
#include <QPushButton>

#include <memory>

namespace kelvarro {

Job* startBusyJob(QObject* owner, QWidget* window, Job::Work work,
                  std::function<void(Job& job, const QVariant& result)> onFinished,
                  QPushButton* stopButton) {
    auto* job = new Job(std::move(work), owner);
    // Shared so the finished lambda holds it alive until release; released before onFinished, so
    // that callback sees the window enabled.
    auto busy = std::make_shared<BusyScope>(window, stopButton);
    // Guarded, so a button deleted meanwhile is not touched.
    QPointer<QPushButton> stop(stopButton);
    if (stop) {
        job->setUserWork(true);
        stop->setEnabled(true);
        QObject::connect(stop, &QPushButton::clicked, job, [job, stop] {
            job->requestStop();
            stop->setEnabled(false);
        });
    }
    QObject::connect(job, &Job::finished, job,
                     [job, busy, stop, onFinished = std::move(onFinished)](const QVariant& result) {
                         if (stop) {
                             stop->setEnabled(false);
                         }
                         busy->release();
                         // Deferred, since onFinished still uses the job just after this.
                         job->deleteLater();
                         if (onFinished) {
                             onFinished(*job, result);
                         }
                     });
    // Started only after the connections, so an early finish is not missed.
    job->start();
    return job;
}

}  // namespace kelvarro
