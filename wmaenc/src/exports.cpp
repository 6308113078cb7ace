// The C surface of libDaskoro.so over the library's one encoder.
#include "daskoro.h"

#include "encoder.h"
#include "sdk_loader.h"

#include <type_traits>

namespace {

daskoro::Encoder &encoder()
{
    // Destroyed at unload, after waiting for a worker that still runs.
    static daskoro::Encoder instance(daskoro::loadSdkCreateWriter);
    return instance;
}

// No exception may cross the C boundary: a failure becomes the export's
// failure value (0 for every export that has one).
template <typename Call>
auto guarded(Call call) -> decltype(call())
{
    try {
        return call();
    } catch (...) {
        if constexpr (!std::is_void_v<decltype(call())>)
            return 0;
    }
}

} // namespace

extern "C" {

DSKO_EXPORT void dsko_init(void)
{
    guarded([] { encoder().init(); });
}

DSKO_EXPORT void dsko_free(void)
{
    guarded([] { encoder().free(); });
}

DSKO_EXPORT int32_t dsko_encodeOpen(const char *wavPath, const char *wmaPath, EncodeInfo *info,
                                    const WmaOptions *options)
{
    return guarded([&] { return encoder().encodeOpen(wavPath, wmaPath, info, options); });
}

DSKO_EXPORT int32_t dsko_encodeStart(void)
{
    return guarded([] { return encoder().encodeStart(); });
}

DSKO_EXPORT int32_t dsko_encodeStop(void)
{
    return encoder().encodeStop();
}

DSKO_EXPORT int32_t dsko_getEncodeState(uint32_t *bytesEncoded)
{
    return encoder().getEncodeState(bytesEncoded);
}

DSKO_EXPORT int32_t dsko_getEncodeResult(void)
{
    return encoder().getEncodeResult();
}

DSKO_EXPORT int32_t dsko_debug(void)
{
    return 0;
}

} // extern "C"
