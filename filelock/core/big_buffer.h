#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zant {

// A whole-file buffer mapped straight from the kernel and returned to it on
// destruction, so a large file's memory is not kept by the allocator after
// the run. (Huge pages were tried: their compaction cost more than the page
// faults they saved.)
class BigBuffer {
public:
    BigBuffer() = default;
    ~BigBuffer();
    BigBuffer(const BigBuffer &) = delete;
    BigBuffer &operator=(const BigBuffer &) = delete;

    // False when the memory cannot be had.
    bool allocate(std::size_t size);
    std::uint8_t *data() { return m_data; }
    std::size_t size() const { return m_size; }
    std::span<std::uint8_t> span() { return {m_data, m_size}; }

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0;
};

} // namespace zant
