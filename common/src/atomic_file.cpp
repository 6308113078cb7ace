#include "common/atomic_file.h"

#include "temporary_registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace common {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name through which an unnamed file is linked, or opened by a writer
// that only takes names.
std::string procPathOf(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Holds SIGINT, SIGTERM and SIGHUP on this thread while a name comes and goes
// in two steps, so an interruption lands before or after both.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&held, sig);
        m_held = ::pthread_sigmask(SIG_BLOCK, &held, &m_previous) == 0;
    }
    ~SignalsHeld() {
        if (m_held)
            ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_previous;
    bool m_held = false;
};

}  // namespace

bool unnamedRefused(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Hidden, so a half-written file is not offered to anyone meanwhile; unique
// by O_EXCL, the varying part only makes a clash rare. The stem leaves room
// for the rest within the 255-byte name limit.
std::string temporaryNameFor(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%08x.tmp", long(::getpid()),
                  salt ^ counter.fetch_add(1));
    return "." + name.substr(0, 200) + suffix;
}

bool renameKeeping(int dirFd, const char* from, const char* to) {
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::linkat(dirFd, from, dirFd, to, 0) != 0)
        return false;
    ::unlinkat(dirFd, from, 0);
    return true;
}

AtomicFile::AtomicFile(std::string targetPath, Temporary temporary)
    : m_path(std::move(targetPath)), m_temporary(temporary) {
    const size_t slash = m_path.rfind('/');
    m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

AtomicFile::AtomicFile(int dirFd, std::string name, Temporary temporary)
    : m_name(std::move(name)), m_temporary(temporary), m_dirFd(dirFd) {}

AtomicFile::~AtomicFile() {
    discard();
    if (m_ownsDir)
        ::close(m_dirFd);
}

bool AtomicFile::fail(Step step, int error) {
    m_failedStep = step;
    m_errno = error;
    discard();
    errno = error;
    return false;
}

bool AtomicFile::open(mode_t mode) {
    discard();
    m_failedStep = Step::None;
    m_errno = 0;
    if (m_name.empty() || m_name == "." || m_name == "..")
        return fail(Step::Create, EISDIR);
    if (m_dirFd < 0) {
        m_dirFd = ::open(folderOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_dirFd < 0)
            return fail(Step::Create, errno);
        m_ownsDir = true;
    }
    if (m_temporary == Temporary::Unnamed && openUnnamed(mode))
        return true;
    return m_failedStep == Step::None && openNamed(mode);
}

bool AtomicFile::openUnnamed(mode_t mode) {
    const int fd = ::openat(m_dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0)
        return unnamedRefused(errno) ? false : fail(Step::Create, errno);
    // Only /proc can give the file a name at commit; without it, take a name now.
    if (::access(procPathOf(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_unnamed = true;
    return true;
}

bool AtomicFile::openNamed(mode_t mode) {
    // Held until the file is listed for removal on a signal, so that no
    // signal finds it made and not yet listed.
    SignalsHeld held;
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        const std::string candidate = temporaryNameFor(m_name);
        m_fd = ::openat(m_dirFd, candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_tempName = candidate;
            m_registryEntry = temporary_registry::remember(m_dirFd, candidate.c_str());
        } else if (errno != EEXIST) {
            break;
        }
    }
    return m_fd >= 0 || fail(Step::Create, errno);
}

bool AtomicFile::writeAt(uint64_t offset, const void* data, size_t size) {
    if (m_fd < 0 || m_failedStep != Step::None)
        return false;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::pwrite(m_fd, p, size, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return fail(Step::Write, errno);
        }
        p += done;
        offset += uint64_t(done);
        size -= size_t(done);
    }
    return true;
}

bool AtomicFile::write(const void* data, size_t size) {
    if (m_fd < 0 || m_failedStep != Step::None)
        return false;
    // Pieces that fit the cache copy into the page cache markedly cheaper
    // than one whole-file write.
    constexpr size_t kPieceBytes = 64 * 1024;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::write(m_fd, p, std::min(size, kPieceBytes));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            // Kept for commit(), which removes the temporary.
            m_failedStep = Step::Write;
            m_errno = errno;
            return false;
        }
        p += done;
        size -= size_t(done);
    }
    return true;
}

std::string AtomicFile::handOver() {
    if (m_unnamed) {
        m_handedOver = m_fd >= 0;
        return m_handedOver ? procPathOf(m_fd) : std::string();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_handedOver = !m_tempName.empty();
    if (!m_handedOver)
        return {};
    return m_path.empty() ? m_tempName : folderOf(m_path) + "/" + m_tempName;
}

bool AtomicFile::targetExists() const {
    struct stat st;
    return ::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool AtomicFile::commit(Existing existing, Durability durability) {
    if (m_failedStep != Step::None)
        return fail(m_failedStep, m_errno);
    if (m_unnamed ? m_fd < 0 : m_tempName.empty())
        return fail(Step::Create, EBADF);
    if (!m_unnamed && m_handedOver) {
        m_fd = ::openat(m_dirFd, m_tempName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0)
            return fail(Step::Sync, errno);
    }
    if (m_hasFinalMode && ::fchmod(m_fd, m_finalMode) != 0)
        return fail(Step::Sync, errno);
    // The data on disk before the name points at it, so a crash right after
    // the rename cannot leave an empty file where an earlier one was.
    const bool syncNow = durability == Durability::SyncEach;
    if ((syncNow || (existing == Existing::Replace && targetExists())) && ::fsync(m_fd) != 0)
        return fail(Step::Sync, errno);
    if (!(m_unnamed ? linkIntoPlace(existing) : renameIntoPlace(existing)))
        return false;
    // The rename itself lasts once the folder is synced. Some file systems
    // cannot sync a folder (EINVAL); the file is in place all the same.
    if (syncNow && ::fsync(m_dirFd) != 0 && errno != EINVAL)
        return fail(Step::SyncFolder, errno);
    return true;
}

// The unnamed file gets its name through /proc (linkat with AT_EMPTY_PATH
// would need CAP_DAC_READ_SEARCH). A link never replaces a name: Keep links
// straight to the target, so a file that appeared there meanwhile stays
// (EEXIST); Replace links to a hidden name and renames that over the target.
bool AtomicFile::linkIntoPlace(Existing existing) {
    const std::string source = procPathOf(m_fd);
    if (existing == Existing::Keep) {
        if (::linkat(AT_FDCWD, source.c_str(), m_dirFd, m_name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return fail(Step::Rename, errno);
    } else {
        // The file is complete by now; the hidden name lives only between
        // these two calls, and no SIGINT, SIGTERM or SIGHUP of this thread
        // lands between them.
        SignalsHeld held;
        bool placed = false;
        for (int attempt = 0; attempt < 100 && !placed; ++attempt) {
            const std::string hidden = temporaryNameFor(m_name);
            if (::linkat(AT_FDCWD, source.c_str(), m_dirFd, hidden.c_str(), AT_SYMLINK_FOLLOW) !=
                0) {
                if (errno == EEXIST)
                    continue;
                return fail(Step::Rename, errno);
            }
            if (::renameat(m_dirFd, hidden.c_str(), m_dirFd, m_name.c_str()) != 0) {
                const int error = errno;
                ::unlinkat(m_dirFd, hidden.c_str(), 0);
                return fail(Step::Rename, error);
            }
            placed = true;
        }
        if (!placed)
            return fail(Step::Rename, EEXIST);
    }
    // The file systems that offer unnamed files report a failed write at the
    // write or at fsync, not at close.
    const int closed = ::close(m_fd);
    m_fd = -1;
    m_unnamed = false;
    m_handedOver = false;
    return closed == 0 || fail(Step::Close, errno);
}

bool AtomicFile::renameIntoPlace(Existing existing) {
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0)
        return fail(Step::Close, errno);
    const bool renamed = existing == Existing::Replace
                             ? ::renameat(m_dirFd, m_tempName.c_str(), m_dirFd, m_name.c_str()) == 0
                             : renameKeeping(m_dirFd, m_tempName.c_str(), m_name.c_str());
    if (!renamed)
        return fail(Step::Rename, errno);
    forgetName();
    m_handedOver = false;
    return true;
}

std::string AtomicFile::failureText(const std::string& shownName) const {
    const char* what = "cannot write";
    switch (m_failedStep) {
        case Step::Create:
            what = "cannot create a file beside";
            break;
        case Step::Sync:
            what = "cannot flush";
            break;
        case Step::Close:
            what = "cannot close";
            break;
        case Step::Rename:
            what = "cannot put in place";
            break;
        case Step::SyncFolder:
            what = "cannot flush the folder of";
            break;
        case Step::None:
        case Step::Write:
            break;
    }
    return std::string(what) + " " + shownName + ": " + std::strerror(m_errno);
}

void AtomicFile::discard() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_tempName.empty())
        ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
    forgetName();
    m_unnamed = false;
    m_handedOver = false;
}

void AtomicFile::forgetName() {
    temporary_registry::forget(m_registryEntry);
    m_registryEntry = -1;
    m_tempName.clear();
}

mode_t currentUmask() {
    // /proc/self/status has it since Linux 4.7; umask() itself can only be
    // read by setting it, which races with other threads creating files.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                std::fclose(f);
                return static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
            }
        }
        std::fclose(f);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace common
