#include "job.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <mutex>

namespace kelvarro {

namespace {

// Work may end after the application object is gone (a listing on a dead
// mount is never waited for): once the application starts to close, late
// results are dropped instead of being posted to it.
std::mutex g_postGate;
bool g_applicationClosing = false;
std::atomic<int> g_unfinished{0};
// Jobs whose work runs; touched on the GUI thread only.
QList<QPointer<Job>>& runningJobs() {
    static QList<QPointer<Job>> jobs;
    return jobs;
}

void closePostGate() {
    const std::lock_guard<std::mutex> lock(g_postGate);
    g_applicationClosing = true;
}

void watchApplicationEnd() {
    static const bool registered = [] {
        qAddPostRoutine(closePostGate);
        return true;
    }();
    (void)registered;
}

}  // namespace

// What the worker thread and the job share. The pointer to the job is read
// on the GUI thread only, where it is cleared if the job goes first.
struct Job::Shared final : JobControl {
    std::atomic<bool> stop{false};
    QPointer<Job> job;

    void reportProgress(int value) override {
        post([value](Job& target) { emit target.progress(value); });
    }
    bool stopRequested() const override { return stop.load(); }

    // Runs step on the GUI thread after everything posted before it, then
    // after (whether or not the job still exists); false when the
    // application is closing and nothing was posted.
    template <typename Step, typename After = void (*)()>
    bool post(
        Step step, After after = [] {}) {
        const std::lock_guard<std::mutex> lock(g_postGate);
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr || g_applicationClosing) {
            return false;
        }
        QMetaObject::invokeMethod(
            app,
            [self = shared(), step = std::move(step), after = std::move(after)]() mutable {
                if (self->job) {
                    step(*self->job);
                }
                after();
            },
            Qt::QueuedConnection);
        return true;
    }

    std::shared_ptr<Shared> shared() { return self.lock(); }
    std::weak_ptr<Shared> self;
};

Job::Job(Work work, QObject* parent)
    : QObject(parent), m_work(std::move(work)), m_shared(std::make_shared<Shared>()) {
    m_shared->self = m_shared;
    m_shared->job = this;
    watchApplicationEnd();
}

Job::~Job() {
    m_shared->stop = true;
    runningJobs().removeAll(this);
}

void Job::start(QThreadPool* pool) {
    if (m_running || !m_work) {
        return;
    }
    m_running = true;
    m_failure = nullptr;
    runningJobs().append(this);
    g_unfinished.fetch_add(1);
    (pool != nullptr ? pool : QThreadPool::globalInstance())
        ->start([shared = m_shared, work = std::move(m_work)] {
            QVariant result;
            std::exception_ptr failure;
            try {
                result = work(*shared);
            } catch (...) {
                failure = std::current_exception();
            }
            const bool posted =
                shared->post([result, failure](Job& job) { job.deliver(result, failure); },
                             [] { g_unfinished.fetch_sub(1); });
            if (!posted) {
                g_unfinished.fetch_sub(1);
            }
        });
}

int Job::unfinishedCount() {
    return g_unfinished.load();
}

void Job::requestStop() {
    m_shared->stop = true;
}

int Job::runningUserWork() {
    int count = 0;
    for (const QPointer<Job>& job : runningJobs()) {
        count += job && job->m_userWork ? 1 : 0;
    }
    return count;
}

void Job::stopAll() {
    for (const QPointer<Job>& job : runningJobs()) {
        if (job) {
            job->requestStop();
        }
    }
}

void Job::deliver(const QVariant& result, std::exception_ptr failure) {
    m_running = false;
    m_failure = failure;
    runningJobs().removeAll(this);
    emit finished(result);
}

}  // namespace kelvarro
