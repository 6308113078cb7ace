#pragma once

#include "core/library_binder.h"

#include <cstdint>
#include <functional>

namespace kelvarro {

// The file lock library: locks a file into a self-opening program and
// restores one without running it. The owner is the QWidget* that owns its
// overwrite question and progress window; it may be called from a worker
// thread.
class LockLibrary {
public:
    // The run was stopped (its window's 中止 button or stopRequested); no file.
    static constexpr int32_t kLockStopped = 16;
    // ZantUnlock's results (zant.h) the page words on its own.
    static constexpr int32_t kUnlockOk = 0;
    static constexpr int32_t kUnlockOutputFolderMissing = 2;
    static constexpr int32_t kUnlockDeclined = 3;
    static constexpr int32_t kUnlockPasswordTooLong = 7;
    static constexpr int32_t kUnlockNoMemory = 8;
    static constexpr int32_t kUnlockOutputFailed = 11;
    static constexpr int32_t kUnlockSameFile = 14;
    static constexpr int32_t kUnlockStopped = 16;
    static constexpr int32_t kUnlockLockedMissing = 18;
    static constexpr int32_t kUnlockLockedUnreadable = 19;
    static constexpr int32_t kUnlockNotLocked = 20;
    static constexpr int32_t kUnlockDamaged = 21;
    static constexpr int32_t kUnlockWrongPassword = 22;
    static constexpr int32_t kUnlockCostOutOfRange = 23;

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
    // Restores `locked` into the folder `outputFolder` under its stored name,
    // asking before it replaces a file; ending early once stopRequested()
    // says so. A library without the call restores nothing.
    virtual int32_t ZantUnlockStoppable(void* owner, const char* locked, const char* outputFolder,
                                        const char* password,
                                        const std::function<bool()>& stopRequested) {
        (void)owner, (void)locked, (void)outputFolder, (void)password, (void)stopRequested;
        return kUnlockNotLocked;
    }
    // True when `path` is laid out as a locked file (cheap; never runs it).
    virtual bool isLocked(const char* path) {
        (void)path;
        return false;
    }
    virtual void bindAll() {}
};

// libZant.so of the program folder.
class ZantLibrary final : public LockLibrary {
public:
    explicit ZantLibrary(LibraryBinder& binder)
        : m_zant(binder.library(QStringLiteral("libZant.so")), "Zant"),
          m_setStopCallback(binder.library(QStringLiteral("libZant.so")), "ZantSetStopCallback"),
          m_unlock(binder.library(QStringLiteral("libZant.so")), "ZantUnlock"),
          m_isLocked(binder.library(QStringLiteral("libZant.so")), "ZantIsLocked") {}
    int32_t Zant(void* owner, const char* source, const char* output,
                 const char* password) override {
        return m_zant(owner, source, output, password);
    }
    int32_t ZantStoppable(void* owner, const char* source, const char* output, const char* password,
                          const std::function<bool()>& stopRequested) override {
        return withStopCallback(stopRequested,
                                [&] { return m_zant(owner, source, output, password); });
    }
    int32_t ZantUnlockStoppable(void* owner, const char* locked, const char* outputFolder,
                                const char* password,
                                const std::function<bool()>& stopRequested) override {
        // The overwrite question is the library's; the page never forces.
        return withStopCallback(stopRequested, [&] {
            return m_unlock(owner, locked, outputFolder, password, 0, nullptr, 0);
        });
    }
    bool isLocked(const char* path) override { return m_isLocked(path) == 1; }
    void bindAll() override {
        m_zant.resolved();
        m_setStopCallback.resolved();
        m_unlock.resolved();
        m_isLocked.resolved();
    }

private:
    template <typename Call>
    int32_t withStopCallback(const std::function<bool()>& stopRequested, Call&& call) {
        auto askStop = [](void* userData) -> int {
            return (*static_cast<const std::function<bool()>*>(userData))() ? 1 : 0;
        };
        m_setStopCallback(+askStop, const_cast<std::function<bool()>*>(&stopRequested));
        const int32_t result = call();
        m_setStopCallback(nullptr, nullptr);
        return result;
    }

    BoundFunction<int32_t(void*, const char*, const char*, const char*)> m_zant;
    BoundFunction<void(int (*)(void*), void*)> m_setStopCallback;
    BoundFunction<int32_t(void*, const char*, const char*, const char*, uint32_t, char*, uint32_t)>
        m_unlock;
    BoundFunction<int32_t(const char*)> m_isLocked;
};

}  // namespace kelvarro
