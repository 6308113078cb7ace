// A regular file opened for reading, read by offset.
#pragma once

#include "byte_source.h"

#include <memory>

namespace daskoro {

class FileSource final : public ByteSource {
public:
    // Null when the path cannot be opened or is not a regular file.
    static std::unique_ptr<FileSource> open(const char* path);
    ~FileSource() override;

    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t sizeBytes() const override { return m_sizeBytes; }
    size_t readAt(uint64_t offset, void* buffer, size_t byteCount) override;

private:
    FileSource(int fd, uint64_t sizeBytes) : m_fd(fd), m_sizeBytes(sizeBytes) {}
    int m_fd;
    uint64_t m_sizeBytes;
};

}  // namespace daskoro
