// A file that appears under its name whole or not at all. Every writer of
// the suite goes through this one discipline:
//   the bytes go to an unnamed file in the target's folder (O_TMPFILE), which
//   no interruption can leave behind, not even SIGKILL; commit() syncs it and
//   links it into place (replacing through a hidden name and a rename, or,
//   where an existing file must survive, linking without replacing), then
//   syncs the folder so the new name lasts.
//   Where the folder refuses unnamed files, a named hidden temporary is made
//   exclusively (O_EXCL, never following a link) and renamed instead; SIGINT,
//   SIGTERM and SIGHUP remove it, SIGKILL cannot.
//   On any failure the temporary goes and the target is left as it was.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

class AtomicFile {
public:
    enum class Existing { Replace, Keep };
    // The step that failed, for callers that word their own messages; the
    // system's reason is in error().
    enum class Step { None, Create, Write, Sync, Close, Rename, SyncFolder };
    // Unnamed wherever the folder allows it, else named. Named skips the
    // unnamed file, for tests of the form other folders get.
    enum class Temporary { Unnamed, Named };

    // Target given as a path; its folder is opened by open().
    explicit AtomicFile(std::string targetPath, Temporary temporary = Temporary::Unnamed);
    // Target `name` inside the folder dirFd, which stays the caller's and must
    // outlive this object; no path outside that folder is ever looked up.
    AtomicFile(int dirFd, std::string name, Temporary temporary = Temporary::Unnamed);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary with mode (less the umask). 0600 keeps a
    // half-written file private; pass the final mode where the file keeps it.
    bool open(mode_t mode = 0600);
    int fd() const { return m_fd; }
    // Writes all of data; a failure is reported here and by commit().
    bool write(const void* data, size_t size);
    // The same at offset, leaving the file position alone (for writers that
    // fill the file out of order).
    bool writeAt(uint64_t offset, const void* data, size_t size);

    // For a writer that opens the file by name to write it: the name of the
    // temporary. For an unnamed one that is /proc/self/fd/N, valid in this
    // process only and until commit() or discard(); our descriptor stays
    // open. A named one is closed, and commit() syncs whatever file then holds
    // its name (the writer may even have put a file of its own there).
    std::string handOver();

    // True when the temporary has no name (after a successful open()).
    bool unnamed() const { return m_unnamed; }

    // Sets the mode the file gets in place (not reduced by the umask).
    void setFinalMode(mode_t mode) {
        m_finalMode = mode;
        m_hasFinalMode = true;
    }

    // Batched leaves the syncing of a new file and its folder to the caller,
    // which syncs the whole file system once when a batch of files is done
    // (one sync per unpacked file costs more than the unpacking). A file
    // that replaces another is still synced first, so a crash cannot leave
    // an empty file where the earlier one was.
    enum class Durability { SyncEach, Batched };

    bool commit(Existing existing = Existing::Replace,
                Durability durability = Durability::SyncEach);
    // Removes the temporary, if any; the target stays as it was.
    void discard();

    Step failedStep() const { return m_failedStep; }
    int error() const { return m_errno; }
    // "cannot <step> <shownName>: <reason>", for the caller's error report.
    std::string failureText(const std::string& shownName) const;

private:
    bool fail(Step step, int error);
    bool targetExists() const;
    // False with no failure recorded when the folder refuses unnamed files.
    bool openUnnamed(mode_t mode);
    bool openNamed(mode_t mode);
    bool linkIntoPlace(Existing existing);
    bool renameIntoPlace(Existing existing);
    void forgetName();

    std::string m_path;      // as given, when constructed from a path
    std::string m_name;      // the target inside m_dirFd
    std::string m_tempName;  // the named temporary's
    int m_registryEntry = -1;
    Temporary m_temporary;
    bool m_unnamed = false;
    int m_dirFd = -1;
    bool m_ownsDir = false;
    int m_fd = -1;
    bool m_handedOver = false;
    bool m_hasFinalMode = false;
    mode_t m_finalMode = 0;
    Step m_failedStep = Step::None;
    int m_errno = 0;
};

// The process's file creation mask, read without changing it.
mode_t currentUmask();

// How a folder (or a kernel) that offers no unnamed files (O_TMPFILE) says so.
bool unnamedRefused(int error);

// A hidden name for a temporary of `name` in the same folder, ending in
// ".tmp"; unique enough that O_EXCL rarely has to try again.
std::string temporaryNameFor(const std::string& name);

// Renames within one folder without replacing: RENAME_NOREPLACE, or where
// the file system lacks it a hard link, which fails on an existing name just
// the same.
bool renameKeeping(int dirFd, const char* from, const char* to);

}  // namespace common
