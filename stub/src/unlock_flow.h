#pragma once

#include "unlock_ui.h"

#include <string>

namespace common {
class AtomicFile;
}

namespace sfxstub {

// The stub's one attempt: password, check against the header behind the
// image, overwrite question, unlock with progress, restored file written
// without a name and put in place once its tag checks. No window code here.
class UnlockFlow {
public:
    enum class Outcome { Restored, Cancelled, Failed };

    // `lockedPath` is the locked file (the running stub's own file in
    // production), `targetFolder` where the restored file goes ("" for the
    // current folder, else ending in '/').
    UnlockFlow(UnlockUi& ui, std::string lockedPath, std::string targetFolder);

    Outcome run();

private:
    struct Checked;
    bool checkPassword(const std::string& password, Checked& checked);
    // `mayReplace`: the user agreed to overwrite the file at the target.
    bool restore(Checked& checked, bool mayReplace);
    bool commitOutput(common::AtomicFile& out, bool mayReplace);
    bool fail(const char* text, MessageIcon icon = MessageIcon::Exclamation);

    UnlockUi& m_ui;
    std::string m_lockedPath;
    std::string m_targetFolder;
};

// Longest password the writer accepts; longer typed text is cut to this.
inline constexpr std::size_t kMaxPasswordBytes = 100;

}  // namespace sfxstub
