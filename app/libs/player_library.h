/*
 * Declares the player interface the window calls and its libVexmur.so implementation, whose
 * overrides each forward straight to one bound library function. The void overrides drop the
 * library's result, so only getState and getCoverArt pass one back. getCoverArt has a default that
 * reports no cover, so a PlayerLibrary subclass that does not override it shows none.
 */
#pragma once

#include "core/library_binder.h"

#include <vexmur.h>

#include <array>
#include <cstdint>

namespace kelvarro {

// The music player library, called on the GUI thread. Results are not
// examined by the window; getState's result is a truth value.
class PlayerLibrary {
public:
    virtual ~PlayerLibrary() = default;
    virtual void init() = 0;
    // Four values the implementation copies, in order, into a VexmurOption record.
    virtual void setOption(const std::array<int32_t, 4>& option) = 0;
    virtual void close() = 0;
    virtual void free() = 0;
    virtual void open(const char* path, TrackInfo* info) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void restart() = 0;
    virtual void seek(int32_t positionSec) = 0;
    // The pointer goes to the library unchanged, and the returned value is the library's own.
    virtual int32_t getState(int32_t* positionSec) = 0;
    virtual void getFileInfo(const char* path, TagInfo* tag, FormatInfo* format) = 0;
    // The embedded cover's size in bytes (copied when bufferSize allows), 0
    // when there is none, negative on failure.
    virtual int32_t getCoverArt(const char* path, void* buffer, int32_t bufferSize,
                                char* mimeType) {
        (void)path, (void)buffer, (void)bufferSize, (void)mimeType;
        // Zero reads as no cover, so a caller of the default shows none rather than treating it as
        // a failure.
        return 0;
    }
};

// libVexmur.so of the program folder.
class VexmurLibrary final : public PlayerLibrary {
public:
    explicit VexmurLibrary(LibraryBinder& binder);
    // Each forwarding override like this one discards the library's int32_t result, matching the
    // class rule that the window examines none of them.
    void init() override { m_init(); }
    void setOption(const std::array<int32_t, 4>& option) override;
    void close() override { m_close(); }
    void free() override { m_free(); }
    void open(const char* path, TrackInfo* info) override { m_open(path, info); }
    void play() override { m_play(); }
    void pause() override { m_pause(); }
    void restart() override { m_restart(); }
    void seek(int32_t positionSec) override { m_seek(positionSec); }
    int32_t getState(int32_t* positionSec) override { return m_getState(positionSec); }
    void getFileInfo(const char* path, TagInfo* tag, FormatInfo* format) override {
        m_getFileInfo(path, tag, format);
    }
    // Passes the caller's buffer and size through untouched, so the buffer must hold at least
    // bufferSize bytes.
    int32_t getCoverArt(const char* path, void* buffer, int32_t bufferSize,
                        char* mimeType) override {
        return m_getCoverArt(path, buffer, bufferSize, mimeType);
    }

private:
    BoundFunction<int32_t()> m_init;
    BoundFunction<int32_t(const VexmurOption*)> m_setOption;
    BoundFunction<int32_t()> m_close;
    BoundFunction<int32_t()> m_free;
    BoundFunction<int32_t(const char*, TrackInfo*)> m_open;
    BoundFunction<int32_t()> m_play;
    BoundFunction<int32_t()> m_pause;
    BoundFunction<int32_t()> m_restart;
    BoundFunction<int32_t(int32_t)> m_seek;
    BoundFunction<int32_t(int32_t*)> m_getState;
    BoundFunction<int32_t(const char*, TagInfo*, FormatInfo*)> m_getFileInfo;
    BoundFunction<int32_t(const char*, void*, int32_t, char*)> m_getCoverArt;
};

}  // namespace kelvarro
