/*
 * Writes a file so it appears complete or not at all. open creates a hidden, uniquely named
 * temporary file in the target's folder, and write and writeAt fill it. commit or commitNoReplace
 * then sets the mode, syncs, closes and renames the file onto the target. discard, also run by the
 * destructor, closes and unlinks whatever temporary file remains. A non-empty m_tempPath means the
 * temporary file still exists under that name, and it is cleared once the file is renamed or
 * linked. currentUmask reads the process umask without changing it where /proc allows.
 */
#include "atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zant {

AtomicFile::AtomicFile(std::string targetPath)
    : m_target(std::move(targetPath))
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open()
{
    const auto slash = m_target.rfind('/');
    // Staying in the target's folder keeps the later rename on one filesystem. A target without a
    // slash uses the current directory.
    const std::string folder = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    // Hidden, so a half-written file does not show up in file managers.
    m_tempPath = folder + ".zant-XXXXXX";
    // mkostemp replaces XXXXXX in place, so m_tempPath then holds the real name. O_CLOEXEC keeps
    // the descriptor out of programs started by exec.
    m_fd = mkostemp(m_tempPath.data(), O_CLOEXEC);
    if (m_fd < 0) {
        m_tempPath.clear();
        return false;
    }
    return true;
}

bool AtomicFile::write(const void *data, std::size_t size)
{
    // Pieces that fit the cache copy into the page cache markedly cheaper
    // than one whole-file write.
    constexpr std::size_t kPieceBytes = 64 * 1024;
    const auto *p = static_cast<const char *>(data);
    while (size > 0) {
        // A short write continues from where it stopped, and EINTR retries the same piece.
        const ssize_t done = ::write(m_fd, p, std::min(size, kPieceBytes));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool AtomicFile::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite leaves the file offset alone. Partial writes advance the pointer and the offset
        // together.
        const ssize_t done = ::pwrite(m_fd, p, size, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += done;
        offset += static_cast<std::uint64_t>(done);
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool AtomicFile::finish(mode_t mode) {
    if (m_fd < 0)
        return false;
    // The mode is set on the descriptor because mkostemp creates the file as 0600. fsync comes
    // before the rename so the data is on disk before the name points at it. The close happens
    // even when these fail.
    const bool ok = fchmod(m_fd, mode) == 0 && fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    // Marked closed so discard will not close it again.
    m_fd = -1;
    return ok && closed;
}

bool AtomicFile::commit(mode_t mode) {
    // On failure discard unlinks the temporary file and leaves the target as it was. On success
    // the path is cleared so the destructor cannot unlink the renamed file.
    if (!finish(mode) || std::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        discard();
        return false;
    }
    m_tempPath.clear();
    return true;
}

AtomicFile::Commit AtomicFile::commitNoReplace(mode_t mode) {
    if (!finish(mode)) {
        discard();
        return Commit::Failed;
    }
    if (::renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) ==
        0) {
        m_tempPath.clear();
        return Commit::Done;
    }
    // Saved because discard's close and unlink may change errno.
    int error = errno;
    // These errors mean the kernel or filesystem lacks renameat2 with this flag.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // No RENAME_NOREPLACE here; link() refuses an existing name too.
        if (::link(m_tempPath.c_str(), m_target.c_str()) == 0) {
            ::unlink(m_tempPath.c_str());
            m_tempPath.clear();
            return Commit::Done;
        }
        error = errno;
    }
    discard();
    // EEXIST from either path means another file already holds the target name.
    return error == EEXIST ? Commit::TargetAppeared : Commit::Failed;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

mode_t currentUmask()
{
    // /proc/self/status has it since Linux 4.7; umask() itself can only be
    // read by setting it, which races with other threads creating files.
    if (FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                std::fclose(f);
                // The value after "Umask:" is octal, so "0022" gives 022.
                return static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
            }
        }
        std::fclose(f);
    }
    // Fallback without /proc: the mask is read by setting 022 and restoring the old value.
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

} // namespace zant
