#pragma once

#include "core/library_binder.h"

#include <cstdint>
#include <functional>

namespace kelvarro {

// The unpacking library. Blocks until the archive is unpacked; callable
// from a worker thread.
class UnzipLibrary {
public:
    virtual ~UnzipLibrary() = default;
    virtual int32_t UnZip(void* owner, const char* commandLine, char* output,
                          uint32_t outputSize) = 0;
    virtual void bindAll() {}
};

// The archiving library. progress receives 0..1000 on the calling thread.
class ZipLibrary {
public:
    virtual ~ZipLibrary() = default;
    virtual int32_t Zip(void* owner, const char* commandLine, char* output, uint32_t outputSize,
                        const std::function<void(uint32_t permille)>& progress) = 0;
    virtual void bindAll() {}
};

// libUNZIP32.so of the program folder.
class Unzip32Library final : public UnzipLibrary {
public:
    explicit Unzip32Library(LibraryBinder& binder);
    int32_t UnZip(void* owner, const char* commandLine, char* output,
                  uint32_t outputSize) override {
        return m_unzip(owner, commandLine, output, outputSize);
    }
    void bindAll() override { m_unzip.resolved(); }

private:
    BoundFunction<int32_t(void*, const char*, char*, uint32_t)> m_unzip;
};

// libZIP32J.so of the program folder.
class Zip32jLibrary final : public ZipLibrary {
public:
    explicit Zip32jLibrary(LibraryBinder& binder);
    int32_t Zip(void* owner, const char* commandLine, char* output, uint32_t outputSize,
                const std::function<void(uint32_t permille)>& progress) override;
    void bindAll() override;

private:
    using ProgressCallback = void (*)(void*, uint32_t);
    BoundFunction<int32_t(void*, const char*, char*, uint32_t)> m_zip;
    BoundFunction<void(ProgressCallback, void*)> m_setProgressCallback;
};

}  // namespace kelvarro
