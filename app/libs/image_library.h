#pragma once

#include "core/library_binder.h"

#include <cstdint>

namespace kelvarro {

// The image library as drop intake and the image page use it. Paths are
// UTF-8; handles name images held by the library. Callable from any thread.
class ImageLibrary {
public:
    virtual ~ImageLibrary() = default;
    virtual int32_t ToDIB(const char* path) = 0;
    virtual int32_t IsImageFile(const char* path) = 0;
    virtual int32_t IsRLE(int32_t handle) = 0;
    virtual int32_t RLEtoDIB(int32_t handle) = 0;
    virtual int32_t DIBto8Bit(int32_t handle, int32_t colours, int32_t dither) = 0;
    virtual int32_t DIBtoRLE(int32_t handle) = 0;
    virtual int32_t DIBtoBMP(const char* path, int32_t handle) = 0;
    virtual int32_t DIBtoJPG(const char* path, int32_t handle, int32_t quality,
                             int32_t progressive) = 0;
    virtual int32_t DIBtoPNG(const char* path, int32_t handle, int32_t interlace) = 0;
    // The later writers fail unless a library provides them.
    virtual int32_t DIBtoWEBP(const char* /*path*/, int32_t /*handle*/, int32_t /*quality*/,
                              int32_t /*lossless*/) {
        return 0;
    }
    virtual int32_t DIBtoAVIF(const char* /*path*/, int32_t /*handle*/, int32_t /*quality*/) {
        return 0;
    }
    // For the writers called on this thread afterwards: 1 leaves syncing the
    // outputs to the caller, 0 syncs each one.
    virtual int32_t DIBDeferSync(int32_t /*defer*/) { return 1; }
    virtual int32_t DeleteDIB(int32_t handle) = 0;
    // Binds every function now (throws BindError), so a job that runs off
    // the GUI thread fails before it starts rather than half way.
    virtual void bindAll() {}
};

// libimgctl.so of the program folder.
class ImgctlLibrary final : public ImageLibrary {
public:
    explicit ImgctlLibrary(LibraryBinder& binder);
    int32_t ToDIB(const char* path) override { return m_toDib(path); }
    int32_t IsImageFile(const char* path) override { return m_isImageFile(path); }
    int32_t IsRLE(int32_t handle) override { return m_isRle(handle); }
    int32_t RLEtoDIB(int32_t handle) override { return m_rleToDib(handle); }
    int32_t DIBto8Bit(int32_t handle, int32_t colours, int32_t dither) override {
        return m_dibTo8Bit(handle, colours, dither);
    }
    int32_t DIBtoRLE(int32_t handle) override { return m_dibToRle(handle); }
    int32_t DIBtoBMP(const char* path, int32_t handle) override { return m_dibToBmp(path, handle); }
    int32_t DIBtoJPG(const char* path, int32_t handle, int32_t quality,
                     int32_t progressive) override {
        return m_dibToJpg(path, handle, quality, progressive);
    }
    int32_t DIBtoPNG(const char* path, int32_t handle, int32_t interlace) override {
        return m_dibToPng(path, handle, interlace);
    }
    int32_t DIBtoWEBP(const char* path, int32_t handle, int32_t quality,
                      int32_t lossless) override {
        return m_dibToWebp(path, handle, quality, lossless);
    }
    int32_t DIBtoAVIF(const char* path, int32_t handle, int32_t quality) override {
        return m_dibToAvif(path, handle, quality);
    }
    int32_t DIBDeferSync(int32_t defer) override { return m_dibDeferSync(defer); }
    int32_t DeleteDIB(int32_t handle) override { return m_deleteDib(handle); }

    void bindAll() override;

private:
    BoundFunction<int32_t(const char*)> m_toDib;
    BoundFunction<int32_t(const char*)> m_isImageFile;
    BoundFunction<int32_t(int32_t)> m_isRle;
    BoundFunction<int32_t(int32_t)> m_rleToDib;
    BoundFunction<int32_t(int32_t, int32_t, int32_t)> m_dibTo8Bit;
    BoundFunction<int32_t(int32_t)> m_dibToRle;
    BoundFunction<int32_t(const char*, int32_t)> m_dibToBmp;
    BoundFunction<int32_t(const char*, int32_t, int32_t, int32_t)> m_dibToJpg;
    BoundFunction<int32_t(const char*, int32_t, int32_t)> m_dibToPng;
    BoundFunction<int32_t(const char*, int32_t, int32_t, int32_t)> m_dibToWebp;
    BoundFunction<int32_t(const char*, int32_t, int32_t)> m_dibToAvif;
    BoundFunction<int32_t(int32_t)> m_dibDeferSync;
    BoundFunction<int32_t(int32_t)> m_deleteDib;
};

}  // namespace kelvarro
