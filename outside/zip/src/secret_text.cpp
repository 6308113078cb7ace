#include "secret_text.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstring>

namespace zip32 {

bool SecretText::set(const char* text) {
    clear();
    const size_t length = text ? std::strlen(text) : 0;
    if (length == 0)
        return true;
    // Whole pages of their own, so the advice below covers nothing else.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t mapped = (length + 1 + page - 1) / page * page;
    void* memory =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    // Both are best effort: a locked-memory limit leaves the pages swappable.
    ::madvise(memory, mapped, MADV_DONTDUMP);
    ::mlock(memory, mapped);
    m_bytes = static_cast<char*>(memory);
    m_mapped = mapped;
    m_length = length;
    std::memcpy(m_bytes, text, length + 1);
    return true;
}

void SecretText::clear() {
    if (!m_bytes)
        return;
    ::explicit_bzero(m_bytes, m_mapped);
    ::munlock(m_bytes, m_mapped);
    ::munmap(m_bytes, m_mapped);
    m_bytes = nullptr;
    m_length = 0;
    m_mapped = 0;
}

}  // namespace zip32
