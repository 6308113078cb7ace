// Turns the listed names into the archive's entries, walking folders when
// asked to, and checks that every file is there and readable before any
// work starts.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarro::zip {

struct ArchiveEntry {
    std::string diskPath;
    std::string archiveName;  // UTF-8, '/' separated; folders end in '/'
    bool isDirectory = false;
    uint64_t sizeBytes = 0;
    time_t mtime = 0;
    mode_t mode = 0;
};

// Result codes of Zip; see zip32j.h.
enum ZipResult : int {
    ZipOk = 0,
    ZipBadCommand = 1,
    ZipBadList = 2,
    ZipBadName = 3,
    ZipMissingFile = 4,
    ZipWriteFailed = 5,
};

struct CollectOutcome {
    int code = ZipOk;
    std::string message;
};

// A listed name as stored in the archive: "./" and repeated '/' dropped, no
// trailing '/'. Empty when the name is absolute, holds "..", names nothing or
// is not valid UTF-8 (stored names must never escape an unpacking folder).
std::string normalizeListedName(std::string_view name);

CollectOutcome collectEntries(const std::string& baseDir, const std::vector<std::string>& names,
                              bool recurse, std::vector<ArchiveEntry>& entries);

}  // namespace kelvarro::zip
