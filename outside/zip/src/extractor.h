// Unpacking of one archive into a folder (the work behind UnZip).
#pragma once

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
};

struct ExtractOutcome {
    int code = UnzipOk;
    std::string message;
};

ExtractOutcome extractArchive(const UnzipCommand& command);

}  // namespace zip32
