#include "unlock_flow.h"

#include "common/atomic_file.h"
#include "locked_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace sfxstub {

using namespace zant;

namespace {

class ProgressBridge : public LockProgress {
public:
    explicit ProgressBridge(UnlockUi& ui) : m_ui(ui) {}
    void advanced(int value) override { m_ui.progressAdvanced(value); }

private:
    UnlockUi& m_ui;
};

}  // namespace

// Puts the finished file into place. Without the user's consent to
// overwrite, a file that appeared under the name since the question is kept
// and ours discarded.
bool UnlockFlow::commitOutput(common::AtomicFile& out, bool mayReplace) {
    using common::AtomicFile;
    out.setFinalMode(0666 & ~common::currentUmask());
    if (out.commit(mayReplace ? AtomicFile::Existing::Replace : AtomicFile::Existing::Keep))
        return true;
    const bool appeared = out.failedStep() == AtomicFile::Step::Rename && out.error() == EEXIST;
    return fail(appeared ? texts::kAppeared : texts::kCannotCreate);
}

struct UnlockFlow::Checked {
    LockedFile locked;
    PayloadKey key;
    std::string outputName;
};

UnlockFlow::UnlockFlow(UnlockUi& ui, std::string lockedPath, std::string targetFolder)
    : m_ui(ui), m_lockedPath(std::move(lockedPath)), m_targetFolder(std::move(targetFolder)) {}

bool UnlockFlow::fail(const char* text, MessageIcon icon) {
    m_ui.showError(text, icon);
    return false;
}

UnlockFlow::Outcome UnlockFlow::run() {
    std::string password;
    password.reserve(4096);
    // Wiped however this ends, exceptions included.
    struct Wiper {
        std::string& text;
        ~Wiper() {
            text.resize(text.capacity());  // stays in place: reaches every byte once used
            wipe(text.data(), text.size());
        }
    } wiper{password};
    const bool entered = m_ui.askPassword(password);
    if (password.size() > kMaxPasswordBytes)
        password.resize(kMaxPasswordBytes);
    Checked checked;
    bool ok = false;
    if (entered) {
        ok = password.empty() ? fail(texts::kWrongPassword) : checkPassword(password, checked);
    }
    if (!entered)
        return Outcome::Cancelled;
    if (!ok)
        return Outcome::Failed;

    const std::string outputPath = m_targetFolder + checked.outputName;
    struct stat existing;
    const bool agreed = ::lstat(outputPath.c_str(), &existing) == 0;
    if (agreed) {
        if (!m_ui.askOverwrite(checked.outputName))
            return Outcome::Cancelled;
        // Replacing the locked file that is running would lose it; keep it.
        struct stat self;
        if (::fstat(checked.locked.file.get(), &self) == 0 && self.st_dev == existing.st_dev &&
            self.st_ino == existing.st_ino) {
            fail(texts::kCannotCreate);
            return Outcome::Failed;
        }
    }
    return restore(checked, agreed) ? Outcome::Restored : Outcome::Failed;
}

bool UnlockFlow::checkPassword(const std::string& password, Checked& checked) {
    switch (openLockedFile(m_lockedPath, checked.locked)) {
        case LockedOpen::Opened:
            break;
        case LockedOpen::CannotOpen:
            return fail(texts::kCannotVerify, MessageIcon::Stop);
        case LockedOpen::NotRegular:
            return fail(texts::kCannotVerify);
        case LockedOpen::NotLocked:
        case LockedOpen::Damaged:
            return fail(texts::kDamaged);
    }
    const HeaderFields& fields = checked.locked.header.fields;
    const auto name = restoredFileName(fields.storedName);
    if (!name)
        return fail(texts::kDamaged);
    // A cost out of range means a tampered file (see checkRecordedCost).
    if (checkRecordedCost(fields.verifier) != CostCheck::Accepted)
        return fail(texts::kDamaged);

    switch (verifyPassword(password, fields.verifier, checked.key)) {
        case VerifyResult::Match:
            break;
        case VerifyResult::Mismatch:
            return fail(texts::kWrongPassword);
        case VerifyResult::BadRecord:
            return fail(texts::kDamaged);
        case VerifyResult::HashFailed:
            return fail(texts::kNoMemory);
    }
    checked.outputName = *name;
    return true;
}

bool UnlockFlow::restore(Checked& checked, bool mayReplace) {
    // The plain bytes go to an unnamed 0600 file that only a checked tag
    // lets become the stored name: until then no interruption, SIGKILL
    // included, can leave them under any name. Any failure discards it.
    common::AtomicFile out(m_targetFolder + checked.outputName);
    if (!out.open())
        return fail(texts::kCannotCreate);

    ProgressBridge progress(m_ui);
    m_ui.progressStarted();
    const StreamStatus status = restorePayload(
        checked.locked, checked.key,
        [&out](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
            return out.writeAt(offset, data, size);
        },
        &progress);
    m_ui.progressFinished();
    switch (status) {
        case StreamStatus::Done:
            break;
        case StreamStatus::ReadFailed:
            return fail(texts::kInvalid);
        case StreamStatus::BadTag:
            return fail(texts::kDamaged);
        case StreamStatus::NoMemory:
            return fail(texts::kNoMemory);
        case StreamStatus::WriteFailed:
        case StreamStatus::TooLarge:
            return fail(texts::kCannotCreate);
    }
    return commitOutput(out, mayReplace);
}

}  // namespace sfxstub
