// ToDIB's decoding of a whole image file held in memory. Built once per
// format (TODIB_BMP, TODIB_PNG, TODIB_JPEG or TODIB_GIF): the format's
// signature is stamped over the head of every input so each target stays
// inside its own decoder instead of spending runs on the format sniffing.
#include "image_check.h"
#include "image_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(TODIB_BMP)
#define TODIB_SIGNATURE "BM"
#elif defined(TODIB_PNG)
#define TODIB_SIGNATURE "\x89PNG\r\n\x1a\n"
#elif defined(TODIB_JPEG)
#define TODIB_SIGNATURE "\xff\xd8\xff"
#elif defined(TODIB_GIF)
#define TODIB_SIGNATURE "GIF89a"
#else
#error "define one of TODIB_BMP, TODIB_PNG, TODIB_JPEG, TODIB_GIF"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr char kSignature[] = TODIB_SIGNATURE;
    constexpr size_t signatureBytes = sizeof kSignature - 1;
    std::vector<uint8_t> file(data, data + size);
    if (file.size() < signatureBytes)
        file.resize(signatureBytes);
    std::memcpy(file.data(), kSignature, signatureBytes);

    bool loaded = false;
    fuzzimage::checkDecoding([&](std::string& error) {
        auto dib = imgctl::decodeImage(file, error);
        loaded = dib.has_value();
        return dib;
    });
    // Drop intake sorts files by the header probe: whatever decodes must
    // probe as an image too.
    if (loaded) {
        const imgctl::ReadAt readAt = [&](uint64_t offset, uint8_t* out, size_t n) -> size_t {
            if (offset >= file.size())
                return 0;
            n = std::min<size_t>(n, file.size() - size_t(offset));
            std::memcpy(out, file.data() + offset, n);
            return n;
        };
        std::string error;
        FUZZ_CHECK(imgctl::probeImage(readAt, error));
    }
    return 0;
}
