#pragma once

#include "core/library_binder.h"

#include <cstdint>

namespace kelvarro {

// The file lock library: locks a file into a self-opening program. The owner
// is the QWidget* that owns its overwrite question and progress window; it may
// be called from a worker thread.
class LockLibrary {
public:
    virtual ~LockLibrary() = default;
    virtual int32_t Zant(void* owner, const char* source, const char* output,
                         const char* password) = 0;
    virtual void bindAll() {}
};

// libZant.so of the program folder.
class ZantLibrary final : public LockLibrary {
public:
    explicit ZantLibrary(LibraryBinder& binder)
        : m_zant(binder.library(QStringLiteral("libZant.so")), "Zant") {}
    int32_t Zant(void* owner, const char* source, const char* output,
                 const char* password) override {
        return m_zant(owner, source, output, password);
    }
    void bindAll() override { m_zant.resolved(); }

private:
    BoundFunction<int32_t(void*, const char*, const char*, const char*)> m_zant;
};

}  // namespace kelvarro
