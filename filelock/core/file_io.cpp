/*
 * Owns descriptors and reads exact byte counts, retrying reads interrupted by signals and
 * continuing after short reads.
 */
#include "file_io.h"

#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace zant {

FileHandle::~FileHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Swapping hands the old descriptor to `other`, whose destructor then closes it.
    std::swap(m_fd, other.m_fd);
    return *this;
}

bool readExactly(int fd, void* out, std::size_t size) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t got = ::read(fd, p, size);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means end of file before all bytes arrived, which counts as failure like an error.
        if (got <= 0)
            return false;
        p += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool readExactlyAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t got = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        // pread never moves the file position, so the offset is advanced here after each partial
        // read.
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace zant
