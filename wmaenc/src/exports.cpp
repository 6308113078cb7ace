// The C surface of libDaskoro.so over the library's one encoder.
#include "daskoro.h"

#include "encoder.h"
#include "sdk_loader.h"
#include "transcoder.h"

#include "common/export_guard.h"

namespace {

daskoro::Encoder& encoder() {
    // Destroyed at unload, after waiting for a worker that still runs.
    static daskoro::Encoder instance(daskoro::loadSdkCreateWriter);
    return instance;
}

}  // namespace

extern "C" {

DASKORO_EXPORT void dsko_init(void) {
    // No exception may cross the C boundary: a failure becomes the export's
    // failure value (0 for every export that has one).
    common::guardedVoid([] { encoder().init(); });
}

DASKORO_EXPORT void dsko_free(void) {
    common::guardedVoid([] { encoder().free(); });
}

DASKORO_EXPORT int32_t dsko_encodeOpen(const char* wavPath, const char* wmaPath, EncodeInfo* info,
                                       const WmaOptions* options) {
    return common::guardedOr(0,
                             [&] { return encoder().encodeOpen(wavPath, wmaPath, info, options); });
}

DASKORO_EXPORT int32_t dsko_encodeStart(void) {
    return common::guardedOr(0, [] { return encoder().encodeStart(); });
}

DASKORO_EXPORT int32_t dsko_encodeStop(void) {
    return common::guardedOr(0, [] { return encoder().encodeStop(); });
}

DASKORO_EXPORT int32_t dsko_getEncodeState(uint32_t* bytesEncoded) {
    return common::guardedOr(0, [&] { return encoder().getEncodeState(bytesEncoded); });
}

DASKORO_EXPORT int32_t dsko_getEncodeResult(void) {
    // Joining the worker may throw; 0 would read as a completed run.
    return common::guardedOr(DSKO_RESULT_FAILED, [] { return encoder().getEncodeResult(); });
}

DASKORO_EXPORT int32_t dsko_debug(void) {
    return 0;
}

DASKORO_EXPORT int32_t dsko_transcode(const char* inputPath, const char* outputPath,
                                      const TranscodeOptions* options,
                                      DskoTranscodeProgress progress, void* context, char* message,
                                      uint32_t messageBytes) {
    return common::guarded(
        [&] {
            daskoro::copyMessage({}, message, messageBytes);
            if (options == nullptr) {
                daskoro::copyMessage("no options given", message, messageBytes);
                return int32_t{DSKO_RESULT_FAILED};
            }
            const daskoro::TranscodeOutcome outcome =
                daskoro::transcode(inputPath, outputPath, *options, progress, context);
            daskoro::copyMessage(outcome.message, message, messageBytes);
            return outcome.result;
        },
        [&](const common::CaughtException& caught) {
            daskoro::copyMessage(caught.outOfMemory ? "out of memory" : caught.what, message,
                                 messageBytes);
            return int32_t{DSKO_RESULT_FAILED};
        });
}

}  // extern "C"
