#pragma once

#include "writer_ui.h"

#include <cstdint>
#include <span>

namespace zant {

// Result codes of a lock request; the values are the library's interface.
enum LockResult : std::int32_t {
    kLockOk = 0,
    kOutputNoFolder = 1,
    kOutputFolderMissing = 2,
    kOverwriteDeclined = 3,
    kSourceArgEmpty = 4,
    kOutputArgEmpty = 5,
    kPasswordEmpty = 6,
    kPasswordTooLong = 7,
    kNoMemory = 8,
    kStubMissing = 9,
    kSourceFileEmpty = 10,
    kOutputFailed = 11,
    kSourceUnreadable = 12,
    kSourceMissing = 13,
    kSameFile = 14,
    kSourceTooLarge = 15,
    kStopped = 16,
};

inline constexpr std::size_t kMaxPasswordBytes = 100;

// One lock request: argument checks, the overwrite question, then the lock
// run behind the progress window. `stubImage` is the sfxstub executable that
// heads the locked file.
std::int32_t lockFile(WriterUi& ui, const char* source, const char* output, const char* password,
                      std::span<const std::uint8_t> stubImage);

}  // namespace zant
