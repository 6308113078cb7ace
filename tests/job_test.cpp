/*
 * Checks the contract of Job: a work function runs on a pool thread, while its progress and
 * finished signals arrive on the GUI thread, in order, progress always before the result. A work
 * that throws finishes with an invalid result and keeps its exception in failure(), and
 * requestStop is seen by the work through stopRequested. Deleting a job while its work runs must
 * suppress the late signals, and unfinishedCount stays raised until a job's finished signal has
 * been handled. Because the signals are queued, each test spins an event loop or processEvents to
 * receive them.
 */
#include "core/job.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

// Runs the GUI thread's events until the job has finished (or time is up).
bool waitForFinished(Job& job, int timeoutMs = 10000) {
    // Returns at once for a job not running; otherwise the loop quits on finished or at the
    // timeout, and the return value tells which it was.
    if (!job.isRunning()) {
        return true;
    }
    QEventLoop loop;
    QObject::connect(&job, &Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return !job.isRunning();
}

TEST(Job, ProgressArrivesInOrderOnTheGuiThreadBeforeTheResult) {
    Job job([](JobControl& control) {
        for (int i = 0; i < 50; ++i) {
            control.reportProgress(i);
        }
        return QVariant(42);
    });
    QList<int> seen;
    QVariant result;
    bool progressAfterEnd = false;
    QThread* const gui = QThread::currentThread();
    bool offThread = false;
    QObject::connect(&job, &Job::progress, [&](int value) {
        // Any progress arriving after the result was stored would set this.
        progressAfterEnd |= result.isValid();
        offThread |= QThread::currentThread() != gui;
        seen << value;
    });
    QObject::connect(&job, &Job::finished, [&](const QVariant& value) { result = value; });
    job.start();
    // isRunning is already true straight after start, before any event is processed.
    EXPECT_TRUE(job.isRunning());
    ASSERT_TRUE(waitForFinished(job));
    EXPECT_EQ(result.toInt(), 42);
    ASSERT_EQ(seen.size(), 50);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[i], i);
    }
    EXPECT_FALSE(progressAfterEnd);
    EXPECT_FALSE(offThread);
    EXPECT_FALSE(job.failure());
}

TEST(Job, AThrowingWorkFinishesWithItsException) {
    // The explicit QVariant return type is needed because the lambda body only throws.
    Job job([](JobControl&) -> QVariant { throw std::runtime_error("library missing"); });
    QVariant result(1);
    QObject::connect(&job, &Job::finished, [&](const QVariant& value) { result = value; });
    job.start();
    ASSERT_TRUE(waitForFinished(job));
    // The result was set to 1 beforehand, so an invalid value proves finished delivered an empty
    // QVariant.
    EXPECT_FALSE(result.isValid());
    ASSERT_TRUE(job.failure());
    EXPECT_THROW(std::rethrow_exception(job.failure()), std::runtime_error);
}

TEST(Job, AStopRequestReachesTheWork) {
    std::atomic<bool> started{false};
    Job job([&](JobControl& control) {
        started = true;
        int rounds = 0;
        while (!control.stopRequested()) {
            QThread::msleep(1);
            ++rounds;
        }
        return QVariant(rounds);
    });
    QVariant result;
    QObject::connect(&job, &Job::finished, [&](const QVariant& value) { result = value; });
    job.start();
    // Waits until the work has begun, so the stop is asked of a running work and not of one yet to
    // start.
    while (!started) {
        QThread::msleep(1);
    }
    job.requestStop();
    ASSERT_TRUE(waitForFinished(job));
    EXPECT_TRUE(result.isValid());
}

TEST(Job, AJobDeletedWhileItsWorkRunsDropsTheLateSignals) {
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    auto* job = new Job([&](JobControl& control) {
        while (!release) {
            QThread::msleep(1);
        }
        control.reportProgress(1);
        done = true;
        return QVariant(1);
    });
    int delivered = 0;
    QObject::connect(job, &Job::progress, [&] { ++delivered; });
    QObject::connect(job, &Job::finished, [&] { ++delivered; });
    job->start();
    // The job is deleted while its work is still blocked; only then is the work released to report
    // progress and return.
    delete job;
    release = true;
    while (!done) {
        QThread::msleep(1);
    }
    // Waits for the pool thread, then delivers any queued events; neither handler may run.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

// The pool may be idle while an ended job's result still waits for the GUI
// thread, and a finished handler may start the next job: only the count of
// unfinished jobs tells when a chain of jobs is really done.
TEST(Job, UnfinishedCountCoversQueuedEndsAndJobsStartedByHandlers) {
    const int before = Job::unfinishedCount();
    Job second([](JobControl&) { return QVariant(2); });
    Job first([](JobControl&) { return QVariant(1); });
    QObject::connect(&first, &Job::finished, [&] { second.start(); });
    bool secondHandled = false;
    QObject::connect(&second, &Job::finished, [&] { secondHandled = true; });
    first.start();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    EXPECT_EQ(Job::unfinishedCount(), before + 1) << "ended, its end still queued";
    // Each turn lets the pool work and then delivers events; until second's handler has run, the
    // count must stay above the starting value, even in the gap between the two jobs when the pool
    // is idle.
    for (int turns = 0; turns < 100000 && !secondHandled; ++turns) {
        EXPECT_GT(Job::unfinishedCount(), before);
        QThreadPool::globalInstance()->waitForDone(5);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(secondHandled);
    EXPECT_EQ(Job::unfinishedCount(), before);
}

}  // namespace
}  // namespace kelvarro
