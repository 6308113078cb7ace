/*
 * Opens a regular file read-only and serves byte ranges from it by absolute offset through pread,
 * which moves no file position; the size is taken once, at open.
 */
#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace daskoro {

std::unique_ptr<FileSource> FileSource::open(const char* path) {
    // Non-blocking so that a FIFO given as the input cannot hang the open.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, uint64_t(st.st_size)));
}

FileSource::~FileSource() {
    ::close(m_fd);
}

// Loops over short reads and retries on EINTR; stops at end of file or on an error and returns the
// bytes read, so a count below byteCount means the range ran past the end or a read failed.
size_t FileSource::readAt(uint64_t offset, void* buffer, size_t byteCount) {
    size_t done = 0;
    while (done < byteCount) {
        const ssize_t n =
            pread(m_fd, static_cast<char*>(buffer) + done, byteCount - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

}  // namespace daskoro
