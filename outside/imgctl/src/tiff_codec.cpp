#include "tiff_codec.h"

#include "orientation.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace imgctl {

namespace {

// libtiff reads through these callbacks, so the same code serves a file
// held in memory (decoding) and a file read in pieces (probing).
struct Source {
    ReadAt readAt;
    uint64_t size = 0;
    uint64_t pos = 0;
    std::string firstError;
    // The whole file when it is held in memory, handed to libtiff as a
    // mapping: libtiff 4.5 refuses uncompressed tiles read any other way.
    std::span<const uint8_t> mapped;
};

tmsize_t readProc(thandle_t handle, void* out, tmsize_t n) {
    auto* src = static_cast<Source*>(handle);
    if (n <= 0 || src->pos >= src->size)
        return 0;
    const size_t want = size_t(std::min<uint64_t>(uint64_t(n), src->size - src->pos));
    const size_t got = src->readAt(src->pos, static_cast<uint8_t*>(out), want);
    src->pos += got;
    return tmsize_t(got);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* src = static_cast<Source*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = src->pos;
    else if (whence == SEEK_END)
        base = src->size;
    src->pos = base + offset;
    return src->pos;
}

int closeProc(thandle_t) {
    return 0;
}

toff_t sizeProc(thandle_t handle) {
    return static_cast<Source*>(handle)->size;
}

int mapProc(thandle_t handle, void** base, toff_t* size) {
    auto* src = static_cast<Source*>(handle);
    if (src->mapped.empty())
        return 0;
    *base = const_cast<uint8_t*>(src->mapped.data());
    *size = src->mapped.size();
    return 1;
}

void unmapProc(thandle_t, void*, toff_t) {}

// Keeps the first message for the error text; nothing goes to stderr.
int errorProc(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* src = static_cast<Source*>(user);
    if (src->firstError.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        src->firstError = text;
    }
    return 1;
}

int warningProc(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

std::unique_ptr<TIFF, TiffCloser> openTiff(Source& src, std::string& error) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorProc, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningProc, &src);
    // No single buffer of libtiff's own may grow beyond a full-size image.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxTotalPixels) * 4);
    // Read-only; the mapping, when there is one, is never written.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "r", &src, readProc, writeProc,
                                                            seekProc, closeProc, sizeProc, mapProc,
                                                            unmapProc, options));
    TIFFOpenOptionsFree(options);
    if (!tif)
        error =
            "TIFF: " + (src.firstError.empty() ? std::string("unreadable file") : src.firstError);
    return tif;
}

bool sizeOf(TIFF* tif, uint32_t& width, uint32_t& height, std::string& error) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        error = "TIFF has no image size";
        return false;
    }
    return dimensionsAllowed(width, height, error);
}

uint8_t unpremultiply(uint32_t value, uint32_t alpha) {
    return uint8_t(std::min<uint32_t>(255, (value * 255 + alpha / 2) / alpha));
}

}  // namespace

bool looksLikeTiff(std::span<const uint8_t> head) {
    if (head.size() < 4)
        return false;
    const uint8_t* p = head.data();
    return (p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0) ||
           (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43));
}

bool probeTiff(const ReadAt& readAt, std::string& error) {
    Source src;
    src.readAt = readAt;
    // The size is not known without a stat: the reads stop at the end anyway.
    src.size = kMaxFileBytes;
    auto tif = openTiff(src, error);
    if (!tif)
        return false;
    uint32_t width = 0, height = 0;
    return sizeOf(tif.get(), width, height, error);
}

std::optional<Dib> decodeTiff(std::span<const uint8_t> data, std::string& error) {
    Source src;
    src.readAt = [data](uint64_t offset, uint8_t* out, size_t n) -> size_t {
        if (offset >= data.size())
            return 0;
        const size_t got = std::min<size_t>(n, data.size() - size_t(offset));
        std::memcpy(out, data.data() + offset, got);
        return got;
    };
    src.size = data.size();
    src.mapped = data;
    auto tif = openTiff(src, error);
    if (!tif)
        return std::nullopt;
    uint32_t width = 0, height = 0;
    if (!sizeOf(tif.get(), width, height, error))
        return std::nullopt;
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif.get(), reason)) {
        error = std::string("TIFF: ") + reason;
        return std::nullopt;
    }
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    if (orientation < 1 || orientation > 8)
        orientation = ORIENTATION_TOPLEFT;
    // libtiff only flips, and folds the transposed orientations into the
    // flipped ones; asking for the file's own orientation gives the rows as
    // stored, and applyOrientation turns them the way JPEG photos are.
    PixelBytes raster(size_t(width) * height * 4);
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height,
                                   reinterpret_cast<uint32_t*>(raster.data()), orientation, 1)) {
        error = "TIFF: " +
                (src.firstError.empty() ? std::string("damaged image data") : src.firstError);
        return std::nullopt;
    }
    Dib dib;
    allocate(dib, int32_t(width), int32_t(height), 32);
    const uint32_t* in = reinterpret_cast<const uint32_t*>(raster.data());
    for (int32_t y = 0; y < dib.height; ++y) {
        uint8_t* dst = dib.row(y);
        for (uint32_t x = 0; x < width; ++x, ++in, dst += 4) {
            // libtiff hands out premultiplied alpha; the DIB keeps it straight.
            const uint32_t a = TIFFGetA(*in);
            uint32_t r = TIFFGetR(*in), g = TIFFGetG(*in), b = TIFFGetB(*in);
            if (a != 255 && a != 0) {
                r = unpremultiply(r, a);
                g = unpremultiply(g, a);
                b = unpremultiply(b, a);
            }
            dst[0] = uint8_t(b);
            dst[1] = uint8_t(g);
            dst[2] = uint8_t(r);
            dst[3] = uint8_t(a);
        }
    }
    raster = PixelBytes();
    dropOpaqueAlpha(dib);
    applyOrientation(dib, orientation);
    return dib;
}

}  // namespace imgctl
