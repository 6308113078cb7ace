// The entries of an archive as UnZip would unpack them, without writing
// anything: the same strict central-directory reading and name decoding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "extractor.h"

namespace zip32 {

struct ListedEntry {
    std::string name;  // UTF-8, '/' between folders
    uint64_t size = 0;
    uint32_t dosDateTime = 0;  // MS-DOS date in the high half, time in the low half
    bool isFolder = false;
};

// Calls onEntry for every entry in archive order once the whole directory
// has been checked; nothing is reported for an archive that fails the checks.
// The outcome's codes are UnZip's (UnzipBadArchive, UnzipRefusedEntry).
ExtractOutcome listArchive(const std::string& path,
                           const std::function<void(const ListedEntry&)>& onEntry);

}  // namespace zip32
