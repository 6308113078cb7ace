#pragma once

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

namespace kelvarro {

// Runs work on a worker thread while the GUI thread keeps painting and its
// timers keep ticking, then returns the work's result on the GUI thread.
// Exceptions travel back to the caller. What keeps the order safe is said at
// Job (core/job.h), the way long work runs; only the lock page still waits
// here, since its callers read the result as soon as the call returns.
template <typename Work>
auto runInBackground(Work&& work) -> std::invoke_result_t<Work> {
    using Result = std::invoke_result_t<Work>;
    QEventLoop loop;
    QObject receiver;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    std::thread worker([&] {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
            } else {
                result.emplace(work());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&receiver, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<Result>) {
        return std::move(*result);
    }
}

}  // namespace kelvarro
