// sfxstub: the head of every locked file. Restores the file that follows its
// own image into the current folder after asking for the password.

#include "password_key.h"
#include "terminal_ui.h"
#include "unlock_flow.h"
#include "window_ui.h"

#include <cstdio>
#include <new>

namespace {

sfxstub::UnlockFlow::Outcome run(sfxstub::UnlockUi& ui, const char* self) {
    try {
        return sfxstub::UnlockFlow(ui, self, "").run();
    } catch (const std::bad_alloc&) {
        ui.showError(sfxstub::texts::kNoMemory, sfxstub::MessageIcon::Exclamation);
    }
    return sfxstub::UnlockFlow::Outcome::Failed;
}

}  // namespace

int main() {
    if (!zant::initCrypto()) {
        std::fputs("sfxstub: the crypto library cannot start\n", stderr);
        return 1;
    }
    // The running file is the locked file; /proc/self/exe reaches it even
    // when it was started through a link or a relative path.
    const char* self = "/proc/self/exe";

    if (sfxstub::WindowUi::openDisplay()) {
        sfxstub::WindowUi ui;
        run(ui, self);
        return 0;
    }
    const int tty = sfxstub::TerminalUi::openTerminal();
    if (tty < 0) {
        std::fputs("sfxstub: no display and no terminal to ask for the password\n", stderr);
        return 2;
    }
    sfxstub::TerminalUi ui(tty);
    return run(ui, self) == sfxstub::UnlockFlow::Outcome::Restored ? 0 : 1;
}
