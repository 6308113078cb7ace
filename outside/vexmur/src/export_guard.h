#pragma once

// No C++ exception may unwind into the C caller of an export: an allocation
// failure, a thread or lock the system refuses, or anything else thrown
// inside becomes the export's failure value.

namespace vexmur {

template <typename Result, typename Call>
Result guarded(Result onFailure, Call call) noexcept {
    try {
        return call();
    } catch (...) {
        return onFailure;
    }
}

}  // namespace vexmur
