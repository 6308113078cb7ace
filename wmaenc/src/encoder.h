// One WAV-to-WMA encoding at a time, fed to the writer by a worker thread.
#pragma once

#include "daskoro.h"
#include "wav_reader.h"
#include "wmaudsdk.h"

#include "common/atomic_file.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace daskoro {

constexpr uint32_t kBlockBytes = 16384;

// The export functions map one to one onto these members. All members are
// called from one thread; the worker shares only the atomics with it and
// owns the reader, the writer and the output while it runs.
class Encoder {
public:
    // Resolves the writer's creation function at the first open.
    using SdkResolver = std::function<WmaudCreateWriterFn()>;

    explicit Encoder(SdkResolver resolveSdk) : m_resolveSdk(std::move(resolveSdk)) {}
    ~Encoder() { free(); }

    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    void init();
    void free();
    int32_t encodeOpen(const char* wavPath, const char* wmaPath, EncodeInfo* info,
                       const WmaOptions* options);
    int32_t encodeStart();
    int32_t encodeStop();
    int32_t getEncodeState(uint32_t* bytesEncoded) const;
    int32_t getEncodeResult();

    static int32_t mapOutputMode(int32_t mode);

private:
    bool openEncoder(const char* wavPath, const char* wmaPath, const WmaOptions& options);
    void setTextAttribute(const char16_t* name, const char* text, size_t fieldBytes);
    void releaseWriter();
    void finishAndReleaseWriter();
    void abandonOpened();
    void joinWorker();
    void encodeWorker();

    SdkResolver m_resolveSdk;
    WavReader m_reader;
    WmaWriter* m_writer = nullptr;
    // The output, without a name until the run completes.
    std::optional<common::AtomicFile> m_output;
    bool m_opened = false;                // configured and waiting for encodeStart
    int32_t m_result = DSKO_RESULT_NONE;  // written by the worker, read after joining it
    std::thread m_worker;

    // Shared with the worker; single words, so relaxed order suffices.
    std::atomic<int32_t> m_encodeState{0};
    std::atomic<uint32_t> m_bytesEncoded{0};
    std::atomic<bool> m_workerActive{false};  // until the worker's loop is over
};

}  // namespace daskoro
