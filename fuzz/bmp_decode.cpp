// The BMP decoder on its own (uncompressed, bit fields, RLE4 and RLE8).
#include "Bmp.h"
#include "image_check.h"

#include <cstddef>
#include <cstdint>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    try {
        const auto dib = imgctl::decodeBmp({data, size}, error);
        if (dib)
            fuzzimage::checkDecoded(*dib);
        else
            FUZZ_CHECK(!error.empty());
    } catch (const std::bad_alloc &) {
        // Within the pixel limits yet more than this process may take: the
        // export turns this into an error, so it is no finding.
    }
    return 0;
}
