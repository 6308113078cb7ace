/*
 * Maps and unmaps the buffer's private anonymous memory.
 */
#include "big_buffer.h"

#include <sys/mman.h>

namespace zant {

BigBuffer::~BigBuffer()
{
    if (m_mapped)
        munmap(m_data, m_mapped);
}

bool BigBuffer::allocate(std::size_t size)
{
    // mmap rejects a zero length, so an empty buffer maps one byte while size() stays 0; m_mapped
    // keeps the real mapped length for munmap.
    const std::size_t mapped = size ? size : 1;
    void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    m_data = static_cast<std::uint8_t *>(p);
    m_size = size;
    m_mapped = mapped;
    return true;
}

} // namespace zant
