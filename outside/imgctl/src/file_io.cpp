/*
 * Reads files from disk for the image loader. Both public functions open the path through one
 * helper that accepts only regular files, fill the caller's vector through one read loop, and
 * close the descriptor themselves. readWholeFile refuses a file whose stat size is over the limit
 * before allocating, while readFileHead just caps the read at the limit.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace imgctl {

namespace {

// Uses errno as it stands, so it must be called straight after the failing system call, before
// anything else can change errno.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

int openRegularForReading(const std::string& path, struct stat& info, std::string& error) {
    // Non-blocking so a dropped FIFO or device cannot hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = systemError("cannot open", path);
        return -1;
    }
    // Folders, FIFOs and devices are rejected after opening; on success the caller owns the
    // descriptor and must close it.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readUpTo(int fd, size_t count, std::vector<uint8_t>& bytes, const std::string& path,
              std::string& error) {
    // Sized to the stat size up front; if the file shrinks meanwhile, reading stops at end of file
    // and the vector is cut to what arrived, so an empty file gives an empty vector and true.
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

bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error) {
    struct stat info;
    const int fd = openRegularForReading(path, info, error);
    if (fd < 0)
        return false;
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
