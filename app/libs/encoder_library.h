#pragma once

#include "core/library_binder.h"

#include <daskoro.h>

#include <cstdint>

namespace kelvarro {

// The encoder library. WAV to WMA runs on its own worker thread and the
// window polls it; every other conversion runs on the caller's thread.
class EncoderLibrary {
public:
    virtual ~EncoderLibrary() = default;
    virtual void init() = 0;
    virtual void encodeStop() = 0;
    virtual void free() = 0;
    virtual int32_t encodeOpen(const char* wavPath, const char* wmaPath, EncodeInfo* info,
                               const WmaOptions* options) = 0;
    virtual int32_t encodeStart() = 0;
    virtual int32_t getEncodeState(uint32_t* bytesEncoded) = 0;
    // 0 when the last run completed.
    virtual int32_t getEncodeResult() = 0;
    // dsko_transcode: any music file into WMA, MP3, AAC, Opus or FLAC.
    // Returns DSKO_RESULT_*; message receives the reason of a failure.
    virtual int32_t transcode(const char* input, const char* output,
                              const TranscodeOptions* options, DskoTranscodeProgress progress,
                              void* context, char* message, uint32_t messageBytes);
    // Binds transcode now (throws BindError), before a job calls it.
    virtual void bindTranscode() {}
};

// libDaskoro.so of the program folder.
class DaskoroLibrary final : public EncoderLibrary {
public:
    explicit DaskoroLibrary(LibraryBinder& binder);
    void init() override { m_init(); }
    void encodeStop() override { m_encodeStop(); }
    void free() override { m_free(); }
    int32_t encodeOpen(const char* wavPath, const char* wmaPath, EncodeInfo* info,
                       const WmaOptions* options) override {
        return m_encodeOpen(wavPath, wmaPath, info, options);
    }
    int32_t encodeStart() override { return m_encodeStart(); }
    int32_t getEncodeState(uint32_t* bytesEncoded) override {
        return m_getEncodeState(bytesEncoded);
    }
    int32_t getEncodeResult() override { return m_getEncodeResult(); }
    int32_t transcode(const char* input, const char* output, const TranscodeOptions* options,
                      DskoTranscodeProgress progress, void* context, char* message,
                      uint32_t messageBytes) override {
        return m_transcode(input, output, options, progress, context, message, messageBytes);
    }
    void bindTranscode() override { m_transcode.resolved(); }

private:
    BoundFunction<void()> m_init;
    BoundFunction<int32_t()> m_encodeStop;
    BoundFunction<void()> m_free;
    BoundFunction<int32_t(const char*, const char*, EncodeInfo*, const WmaOptions*)> m_encodeOpen;
    BoundFunction<int32_t()> m_encodeStart;
    BoundFunction<int32_t(uint32_t*)> m_getEncodeState;
    BoundFunction<int32_t()> m_getEncodeResult;
    BoundFunction<int32_t(const char*, const char*, const TranscodeOptions*, DskoTranscodeProgress,
                          void*, char*, uint32_t)>
        m_transcode;
};

}  // namespace kelvarro
