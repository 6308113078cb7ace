// Process-wide table of loaded images, named by small positive integers.
#pragma once

#include "dib.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace imgctl {

// An entry is shared between the table and the calls using it, so releasing
// a handle while another thread works on it only ends the table's share.
struct DibEntry {
    std::mutex mutex;  // serialises calls on one handle
    Dib dib;
};

class HandleTable {
public:
    static HandleTable& instance();

    // Returns the new handle, never 0 and never one that is in use.
    int32_t add(Dib&& dib);
    std::shared_ptr<DibEntry> find(int32_t handle) const;
    bool remove(int32_t handle);

private:
    mutable std::mutex m_mutex;
    std::unordered_map<int32_t, std::shared_ptr<DibEntry>> m_entries;
    int32_t m_next = 1;
};

}  // namespace imgctl
