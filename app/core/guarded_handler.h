#pragma once

#include "job.h"
#include "library_binder.h"
#include "prompter.h"

#include <exception>
#include <utility>

namespace kelvarro {

// Runs a control handler; a library that cannot be bound ends the handler
// with an "エラー" box instead of ending the program.
template <typename Handler>
bool runGuarded(Prompter& prompter, Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const BindError& error) {
        prompter.tell(error.userMessage(), QStringLiteral("エラー"), PromptIcon::Critical);
        return false;
    }
}

// The same for the step after a job: what the job's work ended with is
// rethrown first, so a library that could not be bound there is reported
// as it would have been on the GUI thread.
template <typename Handler>
bool runGuardedAfter(Prompter& prompter, const Job& job, Handler&& handler) {
    return runGuarded(prompter, [&] {
        if (job.failure()) {
            std::rethrow_exception(job.failure());
        }
        std::forward<Handler>(handler)();
    });
}

}  // namespace kelvarro
