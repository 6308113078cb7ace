#pragma once

#include "library_binder.h"
#include "prompter.h"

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

}  // namespace kelvarro
