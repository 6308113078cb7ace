#include "unlock_request.h"

#include "lock_request.h"
#include "locked_file.h"
#include "progress_session.h"

#include "common/atomic_file.h"

#include <sys/stat.h>
#include <cerrno>
#include <string_view>

namespace zant {

namespace {

// The file the restore writes: into `output` under the stored name when
// `output` is a folder, else `output` itself in its existing folder.
std::int32_t targetPath(const std::string& output, const std::string& name, std::string& target) {
    struct stat st;
    if (::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        target = output.back() == '/' ? output + name : output + '/' + name;
        return kLockOk;
    }
    const auto slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : output.substr(0, slash);
    if (slash == output.size() - 1 || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return kOutputFolderMissing;
    target = output;
    return kLockOk;
}

std::int32_t restoreRun(WriterUi& ui, const LockedFile& locked, const PayloadKey& key,
                        const std::string& target, bool mayReplace) {
    // Unnamed until the last tag checked: a wrong key, damaged bytes, a stop
    // or a crash leave nothing under any name.
    common::AtomicFile out(target);
    if (!out.open())
        return kOutputFailed;
    bool stopped = false;
    StreamStatus status;
    {
        ProgressSession progress(ui);
        status = restorePayload(
            locked, key,
            stoppingWriter(progress, stopped,
                           [&out](std::uint64_t offset, const std::uint8_t* data,
                                  std::size_t size) { return out.writeAt(offset, data, size); }),
            &progress);
    }
    if (stopped)
        return kStopped;
    switch (status) {
        case StreamStatus::Done:
            break;
        case StreamStatus::ReadFailed:
            return kLockedUnreadable;
        case StreamStatus::BadTag:
            return kDamaged;
        case StreamStatus::NoMemory:
            return kNoMemory;
        case StreamStatus::WriteFailed:
        case StreamStatus::TooLarge:
            return kOutputFailed;
    }
    using common::AtomicFile;
    out.setFinalMode(0666 & ~common::currentUmask());
    if (out.commit(mayReplace ? AtomicFile::Existing::Replace : AtomicFile::Existing::Keep))
        return kLockOk;
    // Unless replacing was agreed, a file that appeared under the name since
    // the check is kept and ours discarded.
    const bool appeared = out.failedStep() == AtomicFile::Step::Rename && out.error() == EEXIST;
    return appeared ? kOverwriteDeclined : kOutputFailed;
}

}  // namespace

std::int32_t unlockFile(WriterUi& ui, const char* locked, const char* output, const char* password,
                        std::uint32_t flags, std::size_t pathCapacity, std::string& restoredPath) {
    restoredPath.clear();
    if (!locked || !*locked)
        return kLockedArgEmpty;
    if (!output || !*output)
        return kOutputArgEmpty;
    if (!password || !*password)
        return kPasswordEmpty;
    const std::string_view pass(password);
    // The lock takes no longer password, so a longer one cannot match.
    if (pass.size() > kMaxPasswordBytes)
        return kPasswordTooLong;
    if ((flags & ~kUnlockReplace) != 0)
        return kBadFlags;

    const std::string lockedPath(locked);
    struct stat st;
    if (::stat(lockedPath.c_str(), &st) != 0)
        return kLockedMissing;
    LockedFile file;
    switch (openLockedFile(lockedPath, file)) {
        case LockedOpen::Opened:
            break;
        case LockedOpen::CannotOpen:
        case LockedOpen::NotRegular:
            return kLockedUnreadable;
        case LockedOpen::NotLocked:
            return kNotLocked;
        case LockedOpen::Damaged:
            return kDamaged;
    }
    const HeaderFields& fields = file.header.fields;
    const auto name = restoredFileName(fields.storedName);
    if (!name)
        return kDamaged;
    switch (checkRecordedCost(fields.verifier)) {
        case CostCheck::Accepted:
            break;
        case CostCheck::OutOfRange:
            return kCostOutOfRange;
        case CostCheck::Malformed:
            return kDamaged;
    }

    std::string target;
    if (const std::int32_t where = targetPath(output, *name, target); where != kLockOk)
        return where;
    if (pathCapacity != 0 && target.size() >= pathCapacity)
        return kPathBufferSmall;
    restoredPath = target;

    struct stat existing;
    const bool exists = ::lstat(target.c_str(), &existing) == 0;
    if (exists) {
        // Replacing the locked file would lose it; a folder cannot be replaced.
        if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)
            return kSameFile;
        if (S_ISDIR(existing.st_mode))
            return kOutputFailed;
    }

    if (!initCrypto())
        return kNoMemory;
    if (ui.stopRequested())
        return kStopped;
    PayloadKey key;
    switch (verifyPassword(pass, fields.verifier, key)) {
        case VerifyResult::Match:
            break;
        case VerifyResult::Mismatch:
            return kWrongPassword;
        case VerifyResult::BadRecord:
            return kDamaged;
        case VerifyResult::HashFailed:
            return kNoMemory;
    }
    if (ui.stopRequested())
        return kStopped;

    // Asked after the password checked: a wrong one should not cost a
    // question about a file it could never replace.
    const bool mayReplace = exists && ((flags & kUnlockReplace) != 0 || ui.askOverwrite(target));
    if (exists && !mayReplace)
        return kOverwriteDeclined;
    return restoreRun(ui, file, key, target, mayReplace);
}

}  // namespace zant
