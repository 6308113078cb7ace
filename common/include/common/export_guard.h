// No C++ exception may unwind into the C caller of an export: an allocation
// failure, a thread or lock the system refuses, or anything else thrown
// inside becomes the export's own error return.
#pragma once

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

namespace common {

struct CaughtException {
    bool outOfMemory;  // std::bad_alloc and its kin
    const char* what;  // what() of a std::exception, else a fixed text
};

// Returns call(), or onException(CaughtException) when call throws. Both
// must return the same type (void included); onException should not throw.
template <typename Call, typename OnException>
std::invoke_result_t<Call> guarded(Call&& call, OnException&& onException) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc& e) {
        return onException(CaughtException{true, e.what()});
    } catch (const std::exception& e) {
        return onException(CaughtException{false, e.what()});
    } catch (...) {
        return onException(CaughtException{false, "unknown exception"});
    }
}

// The common case: one failure value, whatever was thrown.
template <typename Call>
std::invoke_result_t<Call> guardedOr(std::type_identity_t<std::invoke_result_t<Call>> onFailure,
                                     Call&& call) noexcept {
    return guarded(std::forward<Call>(call), [&](const CaughtException&) { return onFailure; });
}

// For exports that return nothing.
template <typename Call>
void guardedVoid(Call&& call) noexcept {
    guarded(std::forward<Call>(call), [](const CaughtException&) {});
}

}  // namespace common
