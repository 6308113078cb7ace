#pragma once

#include "core/library_binder.h"

#include <cstdint>
#include <functional>

namespace kelvarro {

// The file lock library: locks a file into a self-opening program. The owner
// is the QWidget* that owns its overwrite question and progress window; it may
// be called from a worker thread.
class LockLibrary {
public:
    // The run was stopped (its window's 中止 button or stopRequested); no file.
    static constexpr int32_t kLockStopped = 16;
    virtual ~LockLibrary() = default;
    virtual int32_t Zant(void* owner, const char* source, const char* output,
                         const char* password) = 0;
    // The same, also ending early once stopRequested() says so.
    virtual int32_t ZantStoppable(void* owner, const char* source, const char* output,
                                  const char* password,
                                  const std::function<bool()>& stopRequested) {
        (void)stopRequested;
        return Zant(owner, source, output, password);
    }
    virtual void bindAll() {}
};

// libZant.so of the program folder.
class ZantLibrary final : public LockLibrary {
public:
    explicit ZantLibrary(LibraryBinder& binder)
        : m_zant(binder.library(QStringLiteral("libZant.so")), "Zant"),
          m_setStopCallback(binder.library(QStringLiteral("libZant.so")), "ZantSetStopCallback") {}
    int32_t Zant(void* owner, const char* source, const char* output,
                 const char* password) override {
        return m_zant(owner, source, output, password);
    }
    int32_t ZantStoppable(void* owner, const char* source, const char* output, const char* password,
                          const std::function<bool()>& stopRequested) override {
        auto askStop = [](void* userData) -> int {
            return (*static_cast<const std::function<bool()>*>(userData))() ? 1 : 0;
        };
        m_setStopCallback(+askStop, const_cast<std::function<bool()>*>(&stopRequested));
        const int32_t result = m_zant(owner, source, output, password);
        m_setStopCallback(nullptr, nullptr);
        return result;
    }
    void bindAll() override {
        m_zant.resolved();
        m_setStopCallback.resolved();
    }

private:
    BoundFunction<int32_t(void*, const char*, const char*, const char*)> m_zant;
    BoundFunction<void(int (*)(void*), void*)> m_setStopCallback;
};

}  // namespace kelvarro
