/*
 * Serves reads from an in-memory span, clamping each one to the bytes left.
 */
#include "byte_source.h"

#include <algorithm>
#include <cstring>

namespace daskoro {

size_t MemorySource::readAt(uint64_t offset, void* buffer, size_t byteCount) {
    if (offset >= m_bytes.size())
        return 0;
    // For 16 bytes, offset 10 and a request for 8, this copies 6.
    const size_t n = size_t(std::min<uint64_t>(byteCount, m_bytes.size() - offset));
    std::memcpy(buffer, m_bytes.data() + offset, n);
    return n;
}

}  // namespace daskoro
