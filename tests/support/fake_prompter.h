#pragma once

#include "core/prompter.h"

#include <QList>

#include <deque>

namespace kelvarro::testing {

// Records every box and answers from a queue (Yes/Ok when the queue is empty).
class FakePrompter final : public Prompter {
public:
    PromptAnswer ask(const PromptRequest& request) override {
        asked.append(request);
        if (!answers.empty()) {
            const PromptAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return request.buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Yes;
    }

    QStringList texts() const {
        QStringList result;
        for (const auto& request : asked) {
            result << request.text;
        }
        return result;
    }

    QList<PromptRequest> asked;
    std::deque<PromptAnswer> answers;
};

}  // namespace kelvarro::testing
