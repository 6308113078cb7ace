/*
 * Writes output files so they appear only when complete, and reads input files for the loader. An
 * AtomicFile is used in order: open() creates a fresh temporary file beside the target, write() or
 * the sink() callback appends bytes, and commit() flushes, closes and renames the temporary file
 * over the target. If commit() never succeeds, the destructor unlinks the temporary file. The read
 * functions share openRegularForReading(), which accepts only regular files, and readUpTo(), which
 * reads until the count is reached or the file ends.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace imgctl {

namespace {

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Unique within the process and unlikely to meet another process's name.
std::string temporaryNameFor(const std::string& path) {
    // The process-wide counter is XORed with a random salt, so names differ within the process and
    // are unlikely to match another process's; for "out/a.png" the result is
    // "out/.a.png.<pid>-<n>.tmp", and a path without a slash gets a temporary file in the current
    // folder, next to its target.
    static std::atomic<uint32_t> counter{0};
    static const uint32_t salt = std::random_device{}();
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(getpid()) + "-" +
           std::to_string(salt ^ counter.fetch_add(1)) + ".tmp";
}

int openRegularForReading(const std::string& path, struct stat& info, std::string& error) {
    // Non-blocking so a dropped FIFO or device cannot hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = systemError("cannot open", path);
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Stops early at end of file and shrinks bytes to what actually arrived, so a file that shrinks
// after fstat yields fewer bytes rather than an error; EINTR retries the same read.
bool readUpTo(int fd, size_t count, std::vector<uint8_t>& bytes, const std::string& path,
              std::string& error) {
    bytes.resize(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, bytes.data() + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = systemError("cannot read", path);
            return false;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    bytes.resize(done);
    return true;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : m_path(std::move(path)) {}

AtomicFile::~AtomicFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.empty() && !m_committed)
        ::unlink(m_temporary.c_str());
}

bool AtomicFile::open(std::string& error) {
    // Up to 16 names are tried; O_EXCL means an existing file is never opened, and only EEXIST
    // moves on to another name, while any other error stops at once.
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temporary = temporaryNameFor(m_path);
        m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        error = systemError("cannot create a file beside", m_path);
        // Cleared so the destructor never unlinks a name this object did not create.
        m_temporary.clear();
        return false;
    }
    return true;
}

void AtomicFile::write(const uint8_t* data, size_t size) {
    // Once an error is recorded, every later write is dropped; EINTR retries the same remaining
    // bytes.
    while (size > 0 && m_writeErrno == 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno != EINTR)
                m_writeErrno = errno;
            continue;
        }
        data += n;
        size -= size_t(n);
    }
}

ByteSink AtomicFile::sink() {
    // The callback captures this, so it must not be called after the AtomicFile is gone.
    return [this](const uint8_t* data, size_t size) { write(data, size); };
}

bool AtomicFile::commit(std::string& error) {
    if (m_fd < 0) {
        error = "no file open for " + m_path;
        return false;
    }
    bool ok = true;
    if (m_writeErrno != 0) {
        errno = m_writeErrno;
        error = systemError("cannot write", m_path);
        ok = false;
    }
    // The data must be on disk before the name points at it.
    if (ok && ::fdatasync(m_fd) != 0) {
        error = systemError("cannot flush", m_path);
        ok = false;
    }
    // The descriptor is closed even after an earlier failure and reset to -1, so the destructor
    // does not close it again; because each later step checks ok, the first error is the one
    // reported.
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (ok && closed != 0) {
        error = systemError("cannot close", m_path);
        ok = false;
    }
    if (ok && ::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        error = systemError("cannot replace", m_path);
        ok = false;
    }
    // Left false on any failure, so the destructor removes the temporary file.
    m_committed = ok;
    return ok;
}

bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error) {
    struct stat info;
    const int fd = openRegularForReading(path, info, error);
    if (fd < 0)
        return false;
    // The size from fstat is checked before any buffer is allocated.
    if (uint64_t(info.st_size) > maxBytes) {
        error = path + " is too large for an image";
        ::close(fd);
        return false;
    }
    const bool ok = readUpTo(fd, size_t(info.st_size), bytes, path, error);
    ::close(fd);
    return ok;
}

bool readFileHead(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                  std::string& error) {
    struct stat info;
    const int fd = openRegularForReading(path, info, error);
    if (fd < 0)
        return false;
    const bool ok =
        readUpTo(fd, std::min<size_t>(maxBytes, size_t(info.st_size)), bytes, path, error);
    ::close(fd);
    return ok;
}

}  // namespace imgctl
