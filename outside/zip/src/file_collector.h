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

namespace zip32 {

struct ArchiveEntry {
    std::string diskPath;
    std::string archiveName;  // UTF-8, '/' separated; folders end in '/'
    bool isDirectory = false;
    uint64_t sizeBytes = 0;
    time_t mtime = 0;
    mode_t mode = 0;
    // Listed by the caller, so a link there is followed; a file met while
    // walking a folder is opened without following a link.
    bool listed = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Opens a collected file for reading: without following a link unless it was
// listed, and only if it is still the regular file that was collected (a
// file swapped for another, or for a link, since is refused). -1 with a
// reason otherwise.
int openCollectedFile(const std::string& diskPath, bool listed, dev_t device, ino_t inode,
                      std::string& error);

// Result codes of Zip; see zip32j.h.
enum ZipResult : int {
    ZipOk = 0,
    ZipBadCommand = 1,
    ZipBadList = 2,
    ZipBadName = 3,
    ZipMissingFile = 4,
    ZipWriteFailed = 5,
    ZipStopped = 6,
};

struct CollectOutcome {
    int code = ZipOk;
    std::string message;
};

// What a walk left out: symbolic links met inside listed folders (archive
// names). They are never followed, so nothing from outside the listed folders
// enters the archive and a link loop cannot trap the walk; dangling links
// are among them.
struct CollectNotes {
    std::vector<std::string> skippedLinks;
};

// A listed name as stored in the archive: "./" and repeated '/' dropped, no
// trailing '/'. Empty when the name is absolute, holds "..", names nothing or
// is not valid UTF-8 (stored names must never escape an unpacking folder).
std::string normalizeListedName(std::string_view name);

CollectOutcome collectEntries(const std::string& baseDir, const std::vector<std::string>& names,
                              bool recurse, std::vector<ArchiveEntry>& entries,
                              CollectNotes& notes);

}  // namespace zip32
