/*
 * Writes an archive's folders and files below one destination folder. open must succeed first: it
 * creates the destination and keeps it open as m_rootFd. After that, every folder is reached by
 * mkdirat and openat with O_NOFOLLOW, starting from that descriptor. openDirectory keeps the last
 * folder it opened in m_cachedPath and m_cachedFd and starts from there when the next request lies
 * at or below it. writeFile writes through common::AtomicFile in that folder. openWrittenFile
 * walks on its own and leaves the cache alone. setDirectoryTime comes after the files, and finish
 * syncs everything once at the end.
 */
#include "confined_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/atomic_file.h"

namespace zip32 {

// errno is read when this is called, so it must be called before any other call that could change
// errno.
std::string systemError(const std::string& what, const std::string& name) {
    return what + " " + name + ": " + std::strerror(errno);
}

std::string joinedPath(const std::vector<std::string>& components, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            path += '/';
        path += components[i];
    }
    return path;
}

ConfinedWriter::~ConfinedWriter() {
    if (m_cachedFd >= 0)
        ::close(m_cachedFd);
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

bool ConfinedWriter::open(const std::string& destinationDir, std::string& error) {
    // Without its trailing '/', so that O_NOFOLLOW applies to the last step:
    // "link/" resolves the link even then.
    std::string path = destinationDir;
    // A destination of "/" stays "/", because the loop keeps at least one character.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // The lambda uses lstat, so it tests the destination itself and not what a link points to.
    auto isLink = [&path] {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    const std::string linkRefusal = "destination folder is a symbolic link: " + path;
    if (isLink()) {
        error = linkRefusal;
        return false;
    }
    std::error_code ec;
    // The result is not checked here: a failure shows up at the open below.
    std::filesystem::create_directories(path, ec);
    m_rootFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_rootFd < 0) {
        // The open refuses a link through O_NOFOLLOW. Checking again means a link that appeared
        // after the first check is reported as a link and not as a bare errno text.
        error = isLink() ? linkRefusal : systemError("cannot open destination folder", path);
        return false;
    }
    // The umask is read once and then used for every folder and file this writer makes.
    m_umask = common::currentUmask();
    return true;
}

int ConfinedWriter::openDirectory(const std::vector<std::string>& components, size_t count,
                                  bool create, std::string& error,
                                  std::vector<std::vector<std::string>>* made) {
    // Zero components means the destination itself. That descriptor belongs to the writer and must
    // not be closed by callers.
    if (count == 0)
        return m_rootFd;
    // A folder at or below the last one opened (the order archivers list a
    // tree in) is reached from it: a deep tree costs one step per folder, not
    // one walk from the destination per folder.
    size_t start = 0;
    int fd = m_rootFd;
    // The cache is used only when it is a prefix of the request. With a/b cached, a/b/c costs one
    // openat starting at 2, while a/x walks again from the root.
    if (m_cachedFd >= 0 && m_cachedPath.size() <= count &&
        std::equal(m_cachedPath.begin(), m_cachedPath.end(), components.begin())) {
        if (m_cachedPath.size() == count)
            return m_cachedFd;
        start = m_cachedPath.size();
        fd = m_cachedFd;
    }
    // release closes only the descriptors opened during this walk, never the root or the cached
    // descriptor.
    auto release = [this](int step) {
        if (step != m_rootFd && step != m_cachedFd)
            ::close(step);
    };
    for (size_t i = start; i < count; ++i) {
        const char* name = components[i].c_str();
        // mkdirat failing with EEXIST is accepted; the openat below then refuses anything there
        // that is not a real folder, links included. When create is false, the errno test is
        // skipped.
        const bool madeHere = create && ::mkdirat(fd, name, 0777) == 0;
        if (create && !madeHere && errno != EEXIST) {
            error = systemError("cannot create folder", joinedPath(components, i + 1));
            release(fd);
            return -1;
        }
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The previous step is closed only after next has been opened relative to it.
        release(fd);
        if (next < 0) {
            error = systemError("cannot open folder", joinedPath(components, i + 1));
            return -1;
        }
        if (madeHere && made)
            made->emplace_back(components.begin(), components.begin() + static_cast<long>(i + 1));
        // A umask that takes the owner's bits would leave a folder the rest
        // of the archive cannot go into.
        if (madeHere && (m_umask & S_IRWXU) != 0)
            ::fchmod(next, (0777 & ~m_umask) | S_IRWXU);
        fd = next;
    }
    // The end of this walk replaces the cache, which is why the returned descriptor stays valid
    // only until the next call.
    if (m_cachedFd >= 0)
        ::close(m_cachedFd);
    m_cachedFd = fd;
    m_cachedPath.assign(components.begin(), components.begin() + static_cast<long>(count));
    return fd;
}

bool ConfinedWriter::makeDirectory(const std::vector<std::string>& components, std::string& error) {
    return openDirectory(components, components.size(), true, error) >= 0;
}

bool ConfinedWriter::writeFile(const std::vector<std::string>& components, time_t mtime,
                               mode_t mode, bool overwrite,
                               const std::function<std::string(int fd)>& fill, std::string& error) {
    // components must not be empty. For a one-component name the count is 0, so the file goes
    // straight into the destination.
    const int dirFd = openDirectory(components, components.size() - 1, true, error);
    if (dirFd < 0)
        return false;
    const std::string& name = components.back();
    const std::string path = joinedPath(components, components.size());
    if (!overwrite) {
        struct stat existing;
        // AT_SYMLINK_NOFOLLOW makes a symbolic link, even a dangling one, count as an existing
        // file.
        if (::fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            error = "file exists: " + path;
            return false;
        }
    }

    // A file that appears after the check above is not replaced either.
    // Private while it is written; the final mode is set as it goes in place.
    common::AtomicFile file(dirFd, name);
    // For example, mode 0200 with umask 022 gives 0600, while 0755 stays 0755.
    file.setFinalMode((mode & 0777 & ~m_umask) | S_IRUSR | S_IWUSR);
    if (!file.open(0600)) {
        error = file.failureText(path);
        return false;
    }
    std::string fillError = fill(file.fd());
    if (!fillError.empty()) {
        error = fillError;
        return false;  // the temporary goes with file
    }
    // Access and modification times are both set to mtime; the result is not checked.
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::futimens(file.fd(), times);
    // Batched durability leaves the sync of new files to finish. With Keep, a file that appeared
    // after the check fails the rename with EEXIST.
    if (!file.commit(
            overwrite ? common::AtomicFile::Existing::Replace : common::AtomicFile::Existing::Keep,
            common::AtomicFile::Durability::Batched)) {
        // That rename failure gets the same message as the check above.
        error = file.failedStep() == common::AtomicFile::Step::Rename && file.error() == EEXIST
                    ? "file exists: " + path
                    : file.failureText(path);
        return false;
    }
    return true;
}

int ConfinedWriter::openWrittenFile(const std::vector<std::string>& components,
                                    std::string& error) {
    // A walk of its own: the folder cache may hold the folder of the file
    // being written meanwhile.
    const std::string path = joinedPath(components, components.size());
    // Each intermediate descriptor is closed as soon as the next one has been opened; the root is
    // never closed.
    int dirFd = m_rootFd;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const int next =
            ::openat(dirFd, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd != m_rootFd)
            ::close(dirFd);
        if (next < 0) {
            error = systemError("cannot open folder", joinedPath(components, i + 1));
            return -1;
        }
        dirFd = next;
    }
    // O_NONBLOCK and O_NOCTTY keep a FIFO or a terminal device from blocking the open or becoming
    // the controlling terminal; the fstat below then refuses them.
    const int fd = ::openat(dirFd, components.back().c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (dirFd != m_rootFd)
        ::close(dirFd);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = fd < 0 ? systemError("cannot open", path) : "not a regular file: " + path;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

void ConfinedWriter::setDirectoryTime(const std::vector<std::string>& components, time_t mtime) {
    std::string ignored;
    // With create false, a missing or unopenable folder is skipped without any error.
    const int fd = openDirectory(components, components.size(), false, ignored);
    if (fd < 0)
        return;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::futimens(fd, times);
}

bool ConfinedWriter::finish(std::string& error) {
    // syncfs flushes the whole file system that holds the destination. A writer that was never
    // opened returns true without syncing.
    if (m_rootFd >= 0 && ::syncfs(m_rootFd) != 0) {
        error = std::string("cannot sync the unpacked files: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zip32
