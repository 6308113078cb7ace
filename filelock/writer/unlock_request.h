#pragma once

#include "writer_ui.h"

#include <cstdint>
#include <string>

namespace zant {

// Result codes of a restore beside the lock's (lock_request.h) that keep
// their meaning; the values are the library's interface (zant.h).
enum UnlockResult : std::int32_t {
    kLockedArgEmpty = 17,
    kLockedMissing = 18,
    kLockedUnreadable = 19,
    kNotLocked = 20,
    kDamaged = 21,
    kWrongPassword = 22,
    kCostOutOfRange = 23,
    kPathBufferSmall = 24,
    kBadFlags = 25,
};

inline constexpr std::uint32_t kUnlockReplace = 1;  // ZANT_UNLOCK_REPLACE

// One restore request: argument checks, the locked file read as data, the
// password, the overwrite question, then the restore behind the progress
// window. `restoredPath` gets the target path once it is known; a target
// path of `pathCapacity` bytes or more (its NUL included) ends the request
// with kPathBufferSmall before the password is hashed; 0 means no limit.
std::int32_t unlockFile(WriterUi& ui, const char* locked, const char* output, const char* password,
                        std::uint32_t flags, std::size_t pathCapacity, std::string& restoredPath);

}  // namespace zant
