#pragma once

#include "core/prompter.h"

#include <QList>

#include <deque>
#include <functional>

namespace kelvarro::testing {

// Records every box and answers from a queue (Yes/Ok when the queue is empty).
class FakePrompter final : public Prompter {
public:
    PromptAnswer ask(const PromptRequest& request) override {
        asked.append(request);
        if (onAsk) {
            onAsk(request);
        }
        if (!answers.empty()) {
            const PromptAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return request.buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Yes;
    }

    // File dialogs answer from their own queue (cancelled when it is empty).
    QStringList choosePaths(const PathRequest& request) override {
        pathRequests.append(request);
        if (chosenPaths.empty()) {
            return {};
        }
        QStringList paths = chosenPaths.front();
        chosenPaths.pop_front();
        return paths;
    }

    // Contents dialogs: recorded; onContents looks at the program meanwhile.
    void showContents(const ContentsRequest& request) override {
        contents.append(request);
        if (onContents) {
            onContents(request);
        }
    }

    bool askPassword(const PasswordRequest& request, QString& password) override {
        passwordRequests.append(request);
        if (passwords.empty()) {
            return false;
        }
        password = passwords.front();
        passwords.pop_front();
        return true;
    }

    QStringList texts() const {
        QStringList result;
        for (const auto& request : asked) {
            result << request.text;
        }
        return result;
    }

    QList<PromptRequest> asked;
    // Password boxes: what was shown, answered from `passwords` (cancelled
    // when it is empty). The typed texts are not recorded.
    QList<PasswordRequest> passwordRequests;
    std::deque<QString> passwords;
    // Looks at the program as each box shows.
    std::function<void(const PromptRequest&)> onAsk;
    std::deque<PromptAnswer> answers;
    QList<PathRequest> pathRequests;
    QList<ContentsRequest> contents;
    std::function<void(const ContentsRequest&)> onContents;
    std::deque<QStringList> chosenPaths;
};

}  // namespace kelvarro::testing
