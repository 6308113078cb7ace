// Random-access bytes for the RIFF walk: a file or a buffer in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace daskoro {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t sizeBytes() const = 0;
    // Reads up to byteCount bytes at offset; returns the count read (fewer
    // only at the end or on an error).
    virtual size_t readAt(uint64_t offset, void* buffer, size_t byteCount) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    uint64_t sizeBytes() const override { return m_bytes.size(); }
    size_t readAt(uint64_t offset, void* buffer, size_t byteCount) override;

private:
    std::span<const uint8_t> m_bytes;
};

}  // namespace daskoro
