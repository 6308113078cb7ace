#pragma once

#include <QObject>
#include <QVariant>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QThreadPool;

namespace kelvarro {

// What the work of a job sees of it on its worker thread.
class JobControl {
public:
    virtual ~JobControl() = default;
    // Reaches the job's progress signal on the GUI thread, in order, before
    // the job's finished signal.
    virtual void reportProgress(int value) = 0;
    // True once someone asked the job to stop; the work checks it between
    // steps it can safely leave off after.
    virtual bool stopRequested() const = 0;
};

// The one way the program runs a long piece of work: on a thread pool, off
// the GUI thread, so the window keeps painting and the designed timers keep
// ticking. The job lives on the GUI thread; its signals arrive there.
//
// Order stays safe because the window is disabled while a job runs: the page
// that starts a job disables the main window (BusyScope) and keeps it so until
// the job's finished signal, and does every step that followed the work in
// the handler of that signal. No user input can slip in between, so the
// steps happen in the order they would if the work ran inline.
//
// A job deleted before its work ends drops the work's late signals; the work
// itself runs on, since library calls cannot be interrupted, unless it
// checks for a stop request.
class Job : public QObject {
    Q_OBJECT
public:
    using Work = std::function<QVariant(JobControl& control)>;

    explicit Job(Work work, QObject* parent = nullptr);
    ~Job() override;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Starts the work once; the global pool unless another is given.
    void start(QThreadPool* pool = nullptr);
    // Asks the work to stop; it ends at its next check.
    void requestStop();
    bool isRunning() const { return m_running; }
    // Jobs started whose end has not yet been handled on the GUI thread (or
    // dropped at exit). A job started by another's finished handler is
    // counted before that one stops counting, so zero means all is done.
    static int unfinishedCount();

    // The user's own work (a conversion, an archive, a lock), as opposed to
    // the program's housekeeping: closing the window asks before stopping it.
    void setUserWork(bool userWork) { m_userWork = userWork; }
    // Running jobs marked as the user's work.
    static int runningUserWork();
    // Asks every running job to stop (the window is closing).
    static void stopAll();
    // After finished: the exception the work ended with, if any.
    std::exception_ptr failure() const { return m_failure; }

signals:
    void progress(int value);
    // The work's return value; an invalid QVariant when it threw.
    void finished(const QVariant& result);

private:
    struct Shared;
    void deliver(const QVariant& result, std::exception_ptr failure);

    Work m_work;
    std::shared_ptr<Shared> m_shared;
    std::exception_ptr m_failure;
    bool m_running = false;
    bool m_userWork = false;
};

}  // namespace kelvarro
