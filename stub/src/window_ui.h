#pragma once

#include "unlock_ui.h"

#include <memory>

namespace sfxstub {

// The desktop UI in FLTK (linked statically, so a locked file opens where Qt
// is not installed).
class WindowUi : public UnlockUi {
public:
    WindowUi();
    ~WindowUi() override;

    // True when an X display can be opened.
    static bool displayAvailable();

    bool askPassword(std::string &password) override;
    bool askOverwrite(const std::string &name) override;
    void showError(const std::string &text, MessageIcon icon) override;
    void progressStarted() override;
    void progressAdvanced(int value) override;
    void progressFinished() override;

private:
    struct Progress;
    std::unique_ptr<Progress> m_progress;
};

} // namespace sfxstub
