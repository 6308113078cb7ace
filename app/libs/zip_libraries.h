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
    // UnZip's results for encrypted entries: no password is set, or the one
    // set does not open them. Nothing is written either way.
    static constexpr int32_t kPasswordRequired = 8;
    static constexpr int32_t kWrongPassword = 9;
    // UnZipList's result when the library cannot list.
    static constexpr int32_t kListUnavailable = -1;

    using ListedEntry =
        std::function<void(const char* name, uint64_t size, uint32_t dosDateTime, bool isFolder)>;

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
    // The password later UnZip and UnZipList calls use; null clears it. The
    // library keeps (and later wipes) its own copy. False when the library
    // takes no passwords.
    virtual bool setPassword(const char* password) {
        (void)password;
        return false;
    }
    // The archive's entries, each given to `entry` on the calling thread
    // after the whole archive passed its checks; UnZip's reasons and results
    // (0 listed, 2 unreadable, 3 refused). kListUnavailable for a library
    // that cannot list.
    virtual int32_t UnZipList(const char* archive, const ListedEntry& entry, char* reason,
                              uint32_t reasonSize) {
        (void)archive, (void)entry;
        if (reasonSize > 0) {
            reason[0] = '\0';
        }
        return kListUnavailable;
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
    // The password every file entry of later Zip calls is encrypted with
    // (AES-256); null or "" writes without encryption. The library keeps
    // (and later wipes) its own copy. False when the library cannot encrypt.
    virtual bool setPassword(const char* password) {
        (void)password;
        return false;
    }
    virtual void bindAll() {}
};

// libUNZIP32.so of the program folder. Its progress, stop and password
// setters and its lister are optional: a copy without them unpacks as before.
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
    bool setPassword(const char* password) override;
    int32_t UnZipList(const char* archive, const ListedEntry& entry, char* reason,
                      uint32_t reasonSize) override;
    void bindAll() override;

private:
    using ProgressCallback = void (*)(void*, uint32_t);
    using StopCallback = int32_t (*)(void*);
    using SetProgress = void (*)(ProgressCallback, void*);
    using SetStop = void (*)(StopCallback, void*);
    using SetPassword = void (*)(const char*);
    using ListCallback = void (*)(void*, const char*, uint64_t, uint32_t, int32_t);
    using List = int32_t (*)(const char*, ListCallback, void*, char*, uint32_t);
    // Looks the optional functions up once; any may be missing.
    void bindHooks();

    SharedLibrary& m_library;
    BoundFunction<int32_t(void*, const char*, char*, uint32_t)> m_unzip;
    std::once_flag m_hooksBound;
    SetProgress m_setProgress = nullptr;
    SetStop m_setStop = nullptr;
    SetPassword m_setPassword = nullptr;
    List m_list = nullptr;
};

// libZIP32J.so of the program folder.
class Zip32jLibrary final : public ZipLibrary {
public:
    explicit Zip32jLibrary(LibraryBinder& binder);
    int32_t Zip(void* owner, const char* commandLine, char* output, uint32_t outputSize,
                const std::function<void(uint32_t permille)>& progress,
                const std::function<bool()>& stopRequested = {}) override;
    // ZipSetPassword is optional: a copy without it writes no encryption.
    bool setPassword(const char* password) override;
    void bindAll() override;

private:
    using ProgressCallback = void (*)(void*, uint32_t);
    using StopCallback = int (*)(void*);
    using SetPassword = void (*)(const char*);
    SharedLibrary& m_library;
    std::once_flag m_passwordBound;
    SetPassword m_setPassword = nullptr;
    BoundFunction<int32_t(void*, const char*, char*, uint32_t)> m_zip;
    BoundFunction<void(ProgressCallback, void*)> m_setProgressCallback;
    BoundFunction<void(StopCallback, void*)> m_setStopCallback;
};

}  // namespace kelvarro
