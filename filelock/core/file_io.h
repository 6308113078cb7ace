#pragma once

#include <cstddef>
#include <cstdint>

namespace zant {

// Owns a file descriptor and closes it.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle& operator=(FileHandle&& other) noexcept;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads exactly `size` bytes from the current position; false on an error
// or an early end of file.
bool readExactly(int fd, void* out, std::size_t size);

// The same at `offset`, leaving the position alone.
bool readExactlyAt(int fd, std::uint64_t offset, void* out, std::size_t size);

}  // namespace zant
