#pragma once

#include "unlock_ui.h"

#include <memory>

namespace sfxstub {

// The desktop UI in FLTK (linked statically, so a locked file opens where Qt
// is not installed).
class WindowUi : public UnlockUi {
public:
    // Opens the X display named by DISPLAY; false when there is none. The
    // connection stays open for the window UI: closing it could make a
    // server without other clients reset under us.
    static bool openDisplay();

    // Requires openDisplay() to have succeeded.
    WindowUi();
    ~WindowUi() override;

    bool askPassword(std::string& password) override;
    bool askOverwrite(const std::string& name) override;
    void showError(const std::string& text, MessageIcon icon) override;
    void progressStarted() override;
    void progressAdvanced(int value) override;
    void progressFinished() override;

private:
    struct Progress;
    std::unique_ptr<Progress> m_progress;
};

}  // namespace sfxstub
