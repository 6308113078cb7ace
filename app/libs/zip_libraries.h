#pragma once

#include "core/library_binder.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace kelvarro {

// The unpacking library. Blocks until the archive is unpacked; callable
// from a worker thread.
class UnzipLibrary {
public:
    // UnZip's result when the stop check asked it to stop; its output then
    // reads "stopped: <n> of <m> files unpacked".
    static constexpr int32_t kStopped = 7;

    virtual ~UnzipLibrary() = default;
    virtual int32_t UnZip(void* owner, const char* commandLine, char* output,
                          uint32_t outputSize) = 0;
    // UnZip with progress (0..1000) and a stop check, both called on the
    // calling thread while entries are written. A library without these
    // hooks unpacks as UnZip does, without reports and unstoppable.
    virtual int32_t UnZipWatched(void* owner, const char* commandLine, char* output,
                                 uint32_t outputSize,
                                 const std::function<void(uint32_t permille)>& progress,
                                 const std::function<bool()>& shouldStop) {
        (void)progress;
        (void)shouldStop;
        return UnZip(owner, commandLine, output, outputSize);
    }
    virtual void bindAll() {}
};

// The archiving library. progress receives 0..1000 on the calling thread;
// stopRequested is asked between the pieces written, and a true answer ends
// the call with kZipStopped and no archive.
class ZipLibrary {
public:
    static constexpr int32_t kZipStopped = 6;
    virtual ~ZipLibrary() = default;
    virtual int32_t Zip(void* owner, const char* commandLine, char* output, uint32_t outputSize,
                        const std::function<void(uint32_t permille)>& progress,
                        const std::function<bool()>& stopRequested = {}) = 0;
    virtual void bindAll() {}
};

// libUNZIP32.so of the program folder. Its progress and stop setters are
// optional: a copy without them unpacks as before.
class Unzip32Library final : public UnzipLibrary {
public:
    explicit Unzip32Library(LibraryBinder& binder);
    int32_t UnZip(void* owner, const char* commandLine, char* output,
                  uint32_t outputSize) override {
        return m_unzip(owner, commandLine, output, outputSize);
    }
    int32_t UnZipWatched(void* owner, const char* commandLine, char* output, uint32_t outputSize,
                         const std::function<void(uint32_t permille)>& progress,
                         const std::function<bool()>& shouldStop) override;
    void bindAll() override;

private:
    using ProgressCallback = void (*)(void*, uint32_t);
    using StopCallback = int32_t (*)(void*);
    using SetProgress = void (*)(ProgressCallback, void*);
    using SetStop = void (*)(StopCallback, void*);
    // Looks the setters up once; either may be missing.
    void bindHooks();

    SharedLibrary& m_library;
    BoundFunction<int32_t(void*, const char*, char*, uint32_t)> m_unzip;
    std::once_flag m_hooksBound;
    SetProgress m_setProgress = nullptr;
    SetStop m_setStop = nullptr;
};

// libZIP32J.so of the program folder.
class Zip32jLibrary final : public ZipLibrary {
public:
    explicit Zip32jLibrary(LibraryBinder& binder);
    int32_t Zip(void* owner, const char* commandLine, char* output, uint32_t outputSize,
                const std::function<void(uint32_t permille)>& progress,
                const std::function<bool()>& stopRequested = {}) override;
    void bindAll() override;

private:
    using ProgressCallback = void (*)(void*, uint32_t);
    using StopCallback = int (*)(void*);
    BoundFunction<int32_t(void*, const char*, char*, uint32_t)> m_zip;
    BoundFunction<void(ProgressCallback, void*)> m_setProgressCallback;
    BoundFunction<void(StopCallback, void*)> m_setStopCallback;
};

}  // namespace kelvarro
