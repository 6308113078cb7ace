#include "handle_table.h"

#include <limits>

namespace imgctl {

HandleTable& HandleTable::instance() {
    // Never destroyed: a thread still converting at exit must not find it gone.
    static HandleTable* table = new HandleTable;
    return *table;
}

int32_t HandleTable::add(Dib&& dib) {
    auto entry = std::make_shared<DibEntry>();
    entry->dib = std::move(dib);
    std::lock_guard lock(m_mutex);
    // Counting up keeps a released handle from naming a new image soon after.
    while (m_entries.count(m_next))
        m_next = m_next == std::numeric_limits<int32_t>::max() ? 1 : m_next + 1;
    const int32_t handle = m_next;
    m_next = m_next == std::numeric_limits<int32_t>::max() ? 1 : m_next + 1;
    m_entries.emplace(handle, std::move(entry));
    return handle;
}

std::shared_ptr<DibEntry> HandleTable::find(int32_t handle) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(handle);
    return it == m_entries.end() ? nullptr : it->second;
}

bool HandleTable::remove(int32_t handle) {
    std::shared_ptr<DibEntry> released;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(handle);
        if (it == m_entries.end())
            return false;
        released = std::move(it->second);
        m_entries.erase(it);
    }
    // Wait for a call in progress on this handle before the memory goes.
    std::lock_guard wait(released->mutex);
    return true;
}

}  // namespace imgctl
