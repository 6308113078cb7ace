// Unpacking of one archive into a folder (the work behind UnZip).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "command_line.h"

namespace zip32 {

// Result codes of UnZip; see unzip32.h.
enum UnzipResult : int {
    UnzipOk = 0,
    UnzipBadCommand = 1,
    UnzipBadArchive = 2,
    UnzipRefusedEntry = 3,
    UnzipNoSpace = 4,
    UnzipCorruptData = 5,
    UnzipWriteFailed = 6,
    UnzipStopped = 7,
    UnzipPasswordRequired = 8,
    UnzipWrongPassword = 9,
};

struct ExtractOutcome {
    int code = UnzipOk;
    std::string message;
};

// What the caller of UnZip set: progress in permille while entries are
// written, a check that stops the unpacking when it returns true, and the
// password for encrypted entries. Any may be empty.
struct ExtractHooks {
    std::function<void(uint32_t permille)> progress;
    std::function<bool()> shouldStop;
    const char* password = nullptr;  // NUL-terminated; null or "" when none is set
};

ExtractOutcome extractArchive(const UnzipCommand& command, const ExtractHooks& hooks = {});

}  // namespace zip32
