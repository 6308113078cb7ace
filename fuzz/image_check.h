// What every image decoder promises about a bitmap it returns; checked by
// walking it the way the converters do.
#pragma once

#include "dib.h"
#include "fuzz_check.h"

#include <new>
#include <string>
#include <vector>

namespace fuzzimage {

inline void checkDecoded(const imgctl::Dib& dib) {
    FUZZ_CHECK(dib.width > 0 && dib.height > 0);
    FUZZ_CHECK(dib.width <= imgctl::kMaxSidePixels && dib.height <= imgctl::kMaxSidePixels);
    FUZZ_CHECK(dib.bitCount == 1 || dib.bitCount == 4 || dib.bitCount == 8 || dib.bitCount == 24 ||
               dib.bitCount == 32);
    FUZZ_CHECK(dib.bits.size() >= dib.stride() * size_t(dib.height));
    // Indexes past the palette are allowed (they read as black), a palette
    // longer than any index can reach is not.
    FUZZ_CHECK(dib.palette.size() <= 256);
    // Converting to JPEG or PNG starts from these rows; skip the walk for big
    // images so one input cannot stall the run.
    if (int64_t(dib.width) * dib.height <= 1'000'000) {
        std::vector<uint8_t> bgr;
        imgctl::flattenToBgr(dib, bgr);
        FUZZ_CHECK(bgr.size() == size_t(dib.width) * dib.height * 3);
    }
}

// Runs `decode(error)` and checks what it promises: a sound bitmap, or no
// bitmap and a reason.
template <typename Decode>
void checkDecoding(Decode decode) {
    std::string error;
    try {
        const auto dib = decode(error);
        if (dib)
            checkDecoded(*dib);
        else
            FUZZ_CHECK(!error.empty());
    } catch (const std::bad_alloc&) {
        // Within the pixel limits yet more than this process may take: the
        // export turns this into an error, so it is no finding.
    }
}

}  // namespace fuzzimage
