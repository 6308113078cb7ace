// ToDIB's decoding of a whole image file held in memory. Built once per
// format (TODIB_BMP, TODIB_PNG, TODIB_JPEG, TODIB_GIF, TODIB_WEBP,
// TODIB_TIFF, TODIB_HEIF or TODIB_AVIF): the format's signature is stamped
// over the head of every input so each target stays inside its own decoder
// instead of spending runs on the format sniffing. The newer formats keep a
// head that already reaches their decoder, so both TIFF byte orders, BigTIFF
// and every ftyp layout stay reachable. The orientation each of those
// applies (EXIF, the Orientation tag, irot/imir) is part of its decoding.
#include "avif_codec.h"
#include "bmp.h"
#include "gif.h"
#include "heif_codec.h"
#include "image_check.h"
#include "image_format.h"
#include "jpeg.h"
#include "png_codec.h"
#include "tiff_codec.h"
#include "webp_codec.h"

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
#elif defined(TODIB_WEBP)
// "WEBP" goes at offset 8 as well; the RIFF size between is the input's own.
#define TODIB_SIGNATURE "RIFF"
#define TODIB_REACHES(file) imgctl::looksLikeWebp(file)
#elif defined(TODIB_TIFF)
#define TODIB_SIGNATURE "II*\0"
#define TODIB_REACHES(file) imgctl::looksLikeTiff(file)
#elif defined(TODIB_HEIF)
#define TODIB_SIGNATURE \
    "\0\0\0\x10"        \
    "ftypheic\0\0\0\0"
#define TODIB_REACHES(file) imgctl::looksLikeHeif(file)
#elif defined(TODIB_AVIF)
#define TODIB_SIGNATURE \
    "\0\0\0\x10"        \
    "ftypavif\0\0\0\0"
#define TODIB_REACHES(file) imgctl::looksLikeAvif(file)
#else
#error "define one TODIB_<format>"
#endif

namespace {

void stamp(std::vector<uint8_t>& file) {
    static constexpr char kSignature[] = TODIB_SIGNATURE;
    constexpr size_t signatureBytes = sizeof kSignature - 1;
#if defined(TODIB_REACHES)
    // decodeImage tries the older formats first (an ISO box size can read
    // as "BM"), then WebP, TIFF, AVIF and HEIF in that order.
    bool earlier = imgctl::looksLikePng(file) || imgctl::looksLikeJpeg(file) ||
                   imgctl::looksLikeGif(file) || imgctl::looksLikeBmp(file);
#if defined(TODIB_AVIF) || defined(TODIB_HEIF)
    earlier = earlier || imgctl::looksLikeWebp(file) || imgctl::looksLikeTiff(file);
#endif
    if (TODIB_REACHES(file) && !earlier)
        return;
#endif
    if (file.size() < signatureBytes)
        file.resize(signatureBytes);
    std::memcpy(file.data(), kSignature, signatureBytes);
#if defined(TODIB_WEBP)
    if (file.size() < 12)
        file.resize(12);
    std::memcpy(file.data() + 8, "WEBP", 4);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    stamp(file);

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
            // libheif asks for zero bytes now and then, with no buffer.
            if (offset >= file.size() || n == 0)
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
