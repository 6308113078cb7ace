// Creates folders and files below one destination folder without ever
// following a symbolic link out of it: every step is an openat() relative to
// a directory descriptor with O_NOFOLLOW.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace zip32 {

// The first `count` components joined with '/', for messages.
std::string joinedPath(const std::vector<std::string>& components, size_t count);

// "<what> <name>: <the reason errno gives>".
std::string systemError(const std::string& what, const std::string& name);

class ConfinedWriter {
public:
    ConfinedWriter() = default;
    ~ConfinedWriter();
    ConfinedWriter(const ConfinedWriter&) = delete;
    ConfinedWriter& operator=(const ConfinedWriter&) = delete;

    // Creates the destination folder (and its parents) and opens it. A
    // destination that is itself a symbolic link is refused: the link would
    // send everything elsewhere.
    bool open(const std::string& destinationDir, std::string& error);
    int rootFd() const { return m_rootFd; }

    // Creates the folder named by components (and any missing parents). New
    // folders get 0777 less the umask, and always rwx for the owner, so the
    // files below them can be written.
    bool makeDirectory(const std::vector<std::string>& components, std::string& error);

    // Writes a file through a temporary name in its folder (common::AtomicFile):
    // fill(fd) writes the data and returns an empty string or a reason; only
    // when it succeeds is the file given mtime and renamed into place.
    // With overwrite false an existing file is an error.
    // The file gets mode's permission bits less the umask, and always read
    // and write for the owner (a stored 0200 or 0111 would leave an unpacked
    // file its owner cannot read).
    bool writeFile(const std::vector<std::string>& components, time_t mtime, mode_t mode,
                   bool overwrite, const std::function<std::string(int fd)>& fill,
                   std::string& error);

    // Opens a file already written below the destination for reading (a hard
    // link entry is unpacked as a copy of it); -1 with error when it is not a
    // regular file there.
    int openWrittenFile(const std::vector<std::string>& components, std::string& error);

    // Opens the folder of the first `count` components (creating missing
    // ones when `create`), -1 with error otherwise. The descriptor belongs to
    // the writer and stays valid until the next call. Folders this call
    // makes are appended to `made` when given.
    int openDirectory(const std::vector<std::string>& components, size_t count, bool create,
                      std::string& error, std::vector<std::vector<std::string>>* made = nullptr);

    // Sets a folder's modification time (done last, as writing files changes it).
    void setDirectoryTime(const std::vector<std::string>& components, time_t mtime);

    // Files go in place unsynced (except those replacing a file); this syncs
    // them and their folders at once, before the unpacking reports success.
    bool finish(std::string& error);

private:
    int m_rootFd = -1;
    mode_t m_umask = 022;
    // The last folder opened, as files of one folder usually follow each other.
    std::vector<std::string> m_cachedPath;
    int m_cachedFd = -1;
};

}  // namespace zip32
