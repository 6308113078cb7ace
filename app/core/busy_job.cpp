#include "busy_job.h"

#include "core/busy_scope.h"

#include <memory>

namespace kelvarro {

Job* startBusyJob(QObject* owner, QWidget* window, Job::Work work,
                  std::function<void(Job& job, const QVariant& result)> onFinished) {
    auto* job = new Job(std::move(work), owner);
    auto busy = std::make_shared<BusyScope>(window);
    QObject::connect(job, &Job::finished, job,
                     [job, busy, onFinished = std::move(onFinished)](const QVariant& result) {
                         busy->release();
                         job->deleteLater();
                         if (onFinished) {
                             onFinished(*job, result);
                         }
                     });
    job->start();
    return job;
}

}  // namespace kelvarro
