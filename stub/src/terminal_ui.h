#pragma once

#include "unlock_ui.h"

namespace sfxstub {

// The UI on the controlling terminal, for sessions without a display: the
// password is read with echo off, questions and messages are plain lines.
class TerminalUi : public UnlockUi {
public:
    // Takes ownership of `ttyFd`, an open read/write descriptor of the terminal.
    explicit TerminalUi(int ttyFd);
    ~TerminalUi() override;

    // Opens the controlling terminal; -1 when the process has none.
    static int openTerminal();

    bool askPassword(std::string& password) override;
    bool askOverwrite(const std::string& name) override;
    void showError(const std::string& text, MessageIcon icon) override;
    void progressStarted() override;
    void progressAdvanced(int value) override;
    void progressFinished() override;

private:
    void print(const std::string& text);
    bool readLine(std::string& line, std::size_t maxBytes);

    int m_fd;
};

}  // namespace sfxstub
