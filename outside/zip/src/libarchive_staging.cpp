/*
 * Stages extracted files beside their destinations and puts them in place together only on commit.
 * stage creates each file unnamed with O_TMPFILE in its target folder, or under a hidden name,
 * lets the caller's fill write it, then sets its time and mode. openStaged reads a staged file
 * back and drop abandons it. Files refer to their folder by index into m_folders, and the folders
 * they need are opened through the ConfinedWriter, which records the ones it creates in
 * m_madeFolders. commit links or renames each kept file to its real name; files still staged and
 * folders made are removed at destruction.
 */
#include "libarchive_staging.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "confined_writer.h"

namespace zip32 {
namespace {

// A /proc path through which an open descriptor, even one with no name, can be opened again or
// linked under a name.
std::string procPathOf(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Unnamed files held open until the end leave nothing behind whatever ends
// the process; beyond this many (half what the process may still open) the
// rest wait under hidden names.
size_t heldLimit() {
    // Example: a soft limit of 1024 gives (1024 - 128) / 2 = 448 held files, capped at 8192; below
    // 256, or when the limit cannot be read, the limit is 0, so each file gets a hidden name right
    // after its fill.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 256)
        return 0;
    return std::min<size_t>((limit.rlim_cur - 128) / 2, 8192);
}

}  // namespace

StagedFiles::StagedFiles(ConfinedWriter& writer, bool overwrite)
    : m_writer(writer),
      m_overwrite(overwrite),
      m_umask(common::currentUmask()),
      m_heldLimit(heldLimit()) {}

StagedFiles::~StagedFiles() {
    for (File& file : m_files)
        discard(file);
    // Deepest first; a folder that holds anything stays.
    for (auto made = m_madeFolders.rbegin(); made != m_madeFolders.rend(); ++made) {
        std::string ignored;
        // Opens the made folder's parent without creating anything, so a parent already gone is
        // skipped.
        const int parent = openFolder(*made, made->size() - 1, false, ignored);
        if (parent >= 0)
            ::unlinkat(parent, made->back().c_str(), AT_REMOVEDIR);
    }
}

int StagedFiles::openFolder(const std::vector<std::string>& components, size_t count, bool create,
                            std::string& error) {
    // The writer opens the first count components as a folder and is handed m_madeFolders to
    // record those it creates, which the destructor removes again.
    return m_writer.openDirectory(components, count, create, error, &m_madeFolders);
}

// Gives the index in m_folders of the first count components, adding an entry unless they match
// the last one; a folder revisited after another gets a new entry.
size_t StagedFiles::folderIndex(const std::vector<std::string>& components, size_t count) {
    // Files of one folder come together: the last folder is the usual one.
    if (!m_folders.empty() && m_folders.back().size() == count &&
        std::equal(m_folders.back().begin(), m_folders.back().end(), components.begin()))
        return m_folders.size() - 1;
    m_folders.emplace_back(components.begin(), components.begin() + static_cast<long>(count));
    return m_folders.size() - 1;
}

// Opens the whole path as a folder, last component included, creating what is missing, whereas
// stage creates only a file's parents.
bool StagedFiles::makeFolder(const std::vector<std::string>& components, std::string& error) {
    return openFolder(components, components.size(), true, error) >= 0;
}

// Links an unnamed file's /proc path to a hidden name in dirFd; up to 100 names are tried, moving
// on only while the name is already taken.
bool StagedFiles::nameTemporary(File& file, int dirFd, std::string& error) {
    const std::string source = procPathOf(file.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = common::temporaryNameFor(file.name);
        if (::linkat(AT_FDCWD, source.c_str(), dirFd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            file.temporaryName = candidate;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    error = systemError("cannot create a file beside", file.name);
    return false;
}

size_t StagedFiles::stage(const std::vector<std::string>& components, time_t mtime, mode_t mode,
                          const std::function<std::string(int fd)>& fill, std::string& error) {
    // The last component is the file's name and the rest its folder, so components must not be
    // empty; SIZE_MAX with error set means failure.
    const size_t parents = components.size() - 1;
    const int dirFd = openFolder(components, parents, true, error);
    if (dirFd < 0)
        return SIZE_MAX;
    const std::string path = joinedPath(components, components.size());
    File file{folderIndex(components, parents), components.back(), {}};
    struct stat existing;
    // Without overwrite, a name already on disk is refused, a dangling link included since links
    // are not followed, and so is a name staged earlier in this run and not dropped.
    if (!m_overwrite && ::fstatat(dirFd, file.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        error = "file exists: " + path;
        return SIZE_MAX;
    }
    if (!m_overwrite)
        for (const File& earlier : m_files)
            if (!earlier.dropped && earlier.folder == file.folder && earlier.name == file.name) {
                error = "file exists: " + path;
                return SIZE_MAX;
            }

    // Unnamed where the folder and /proc allow it, else under a hidden name
    // made exclusively, never following a link.
    file.fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only failures that common::unnamedRefused accepts fall back to a hidden name; any other ends
    // staging of this file.
    if (file.fd < 0 && !common::unnamedRefused(errno)) {
        error = systemError("cannot create a file beside", path);
        return SIZE_MAX;
    }
    // An unnamed file whose /proc path cannot be reached could be neither reopened nor linked, so
    // it is given up for a named one.
    if (file.fd >= 0 && ::access(procPathOf(file.fd).c_str(), F_OK) != 0) {
        ::close(file.fd);
        file.fd = -1;
    }
    int named = -1;
    if (file.fd < 0) {
        for (int attempt = 0; attempt < 100 && named < 0; ++attempt) {
            const std::string candidate = common::temporaryNameFor(file.name);
            named = ::openat(dirFd, candidate.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (named >= 0)
                file.temporaryName = candidate;
            else if (errno != EEXIST)
                break;
        }
        if (named < 0) {
            error = systemError("cannot create a file beside", path);
            return SIZE_MAX;
        }
    }
    const int fd = file.fd >= 0 ? file.fd : named;
    std::string fillError = fill(fd);
    if (fillError.empty()) {
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::futimens(fd, times);
        // Keeps only permission bits less the umask and always adds owner read and write: 0444
        // with umask 022 gives 0644.
        if (::fchmod(fd, (mode & 0777 & ~m_umask) | S_IRUSR | S_IWUSR) != 0)
            fillError = systemError("cannot write", path);
    }
    // A named file is closed here and found again later by its hidden name.
    if (named >= 0)
        ::close(named);
    // Past the held limit an unnamed file is linked to a hidden name and closed, keeping the open
    // descriptors bounded.
    if (fillError.empty() && file.fd >= 0 && m_held >= m_heldLimit) {
        // Its folder descriptor may have gone with the fill (a hard link's
        // copy walks on its own); open it again.
        const int folder = openFolder(components, parents, false, fillError);
        if (folder >= 0 && nameTemporary(file, folder, fillError)) {
            ::close(file.fd);
            file.fd = -1;
        }
    }
    if (!fillError.empty()) {
        error = fillError;
        discard(file);
        return SIZE_MAX;
    }
    if (file.fd >= 0)
        ++m_held;
    m_files.push_back(std::move(file));
    // The returned index is the id that openStaged and drop take.
    return m_files.size() - 1;
}

int StagedFiles::openStaged(size_t id, std::string& error) {
    File& file = m_files[id];
    if (file.fd >= 0) {
        // Reopening through /proc gives a new read-only descriptor with its own offset, leaving
        // the held one untouched.
        const int fd = ::open(procPathOf(file.fd).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            error = systemError("cannot read", file.name);
        return fd;
    }
    const int dirFd =
        openFolder(m_folders[file.folder], m_folders[file.folder].size(), false, error);
    if (dirFd < 0)
        return -1;
    const int fd = ::openat(dirFd, file.temporaryName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        error = systemError("cannot read", file.name);
    return fd;
}

void StagedFiles::drop(size_t id) {
    discard(m_files[id]);
    // Marked dropped so commit skips it and, without overwrite, its name may be staged again.
    m_files[id].dropped = true;
}

void StagedFiles::discard(File& file) {
    if (file.fd >= 0) {
        ::close(file.fd);
        file.fd = -1;
        --m_held;
    }
    if (!file.temporaryName.empty()) {
        std::string ignored;
        const std::vector<std::string>& folder = m_folders[file.folder];
        const int dirFd = openFolder(folder, folder.size(), false, ignored);
        if (dirFd >= 0)
            ::unlinkat(dirFd, file.temporaryName.c_str(), 0);
        file.temporaryName.clear();
    }
}

// Files go in place in staging order; the first failure returns false, keeping files already
// placed and leaving the rest for the destructor.
bool StagedFiles::commit(std::string& error) {
    for (File& file : m_files) {
        if (file.dropped)
            continue;
        const std::vector<std::string>& folder = m_folders[file.folder];
        const std::string path =
            joinedPath(folder, folder.size()) + (folder.empty() ? "" : "/") + file.name;
        const int dirFd = openFolder(folder, folder.size(), false, error);
        if (dirFd < 0)
            return false;
        // A file that replaces another reaches the disk before its name
        // does, so a crash cannot leave an empty file where the earlier was.
        struct stat existing;
        const bool replacing =
            m_overwrite && ::fstatat(dirFd, file.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (replacing && file.fd >= 0 && ::fsync(file.fd) != 0) {
            error = systemError("cannot flush", path);
            return false;
        }
        // With overwrite an unnamed file needs a hidden name first: linkat onto an existing name
        // fails, while renameat replaces it.
        if (file.fd >= 0 && m_overwrite && !nameTemporary(file, dirFd, error))
            return false;
        bool placed;
        // An unnamed file is linked straight to its name, which fails with EEXIST if that name
        // appeared since staging.
        if (file.temporaryName.empty()) {
            placed = ::linkat(AT_FDCWD, procPathOf(file.fd).c_str(), dirFd, file.name.c_str(),
                              AT_SYMLINK_FOLLOW) == 0;
        } else {
            // A replacing file that has only a hidden name is opened just to be flushed before the
            // rename.
            if (replacing && file.fd < 0) {
                const int fd =
                    ::openat(dirFd, file.temporaryName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0 || ::fsync(fd) != 0) {
                    error = systemError("cannot flush", path);
                    if (fd >= 0)
                        ::close(fd);
                    return false;
                }
                ::close(fd);
            }
            placed =
                m_overwrite
                    ? ::renameat(dirFd, file.temporaryName.c_str(), dirFd, file.name.c_str()) == 0
                    : common::renameKeeping(dirFd, file.temporaryName.c_str(), file.name.c_str());
        }
        if (!placed) {
            error =
                errno == EEXIST ? "file exists: " + path : systemError("cannot put in place", path);
            return false;
        }
        file.temporaryName.clear();
        if (file.fd >= 0) {
            ::close(file.fd);
            file.fd = -1;
            --m_held;
        }
        file.dropped = true;  // placed: nothing of it to remove
    }
    // Folders made for this extraction, empty ones included, are no longer removed by the
    // destructor.
    m_madeFolders.clear();
    return true;
}

}  // namespace zip32
