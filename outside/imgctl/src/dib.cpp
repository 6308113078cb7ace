/*
 * Helpers shared by the codecs over the Dib: the size limit check, row allocation, gray palettes
 * and conversions between depths. allocate is where fresh rows are made, and it clears any kept
 * RLE stream. widenTo8Bit and dropOpaqueAlpha build a new Dib and move it over the old one.
 * rowToBgr and flattenToBgr composite transparency onto white for 24-bit output.
 */
#include "dib.h"

#include <algorithm>

namespace imgctl {

// The product is computed in int64_t. 20000x20000 passes the side limit but gives 400,000,000
// pixels, over the total limit.
bool dimensionsAllowed(int64_t width, int64_t height, std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "image has no pixels";
        return false;
    }
    if (width > kMaxSidePixels || height > kMaxSidePixels || width * height > kMaxTotalPixels) {
        error = "image of " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels is over the size limit";
        return false;
    }
    return true;
}

// Setting bitCount before the resize matters because stride() depends on it; compression and the
// stream are cleared because the rows are new.
void allocate(Dib& dib, int32_t width, int32_t height, int32_t bitCount) {
    dib.width = width;
    dib.height = height;
    dib.bitCount = bitCount;
    dib.compression = Compression::None;
    dib.encoded.clear();
    dib.bits = PixelBytes(dib.stride() * size_t(height));
}

std::vector<RgbQuad> grayPalette() {
    std::vector<RgbQuad> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 255};
    return palette;
}

// Only an exact 256-entry ramp of opaque (i,i,i) entries counts.
bool isGrayRamp(const std::vector<RgbQuad>& palette) {
    if (palette.size() != 256)
        return false;
    for (int i = 0; i < 256; ++i) {
        const RgbQuad& q = palette[i];
        if (q.red != i || q.green != i || q.blue != i || q.alpha != 255)
            return false;
    }
    return true;
}

// Each pixel's index is copied into a byte. allocate leaves the result uncompressed, so any kept
// RLE stream is dropped.
void widenTo8Bit(Dib& dib) {
    if (dib.bitCount >= 8)
        return;
    Dib wide;
    allocate(wide, dib.width, dib.height, 8);
    for (int32_t y = 0; y < dib.height; ++y) {
        const uint8_t* src = dib.row(y);
        uint8_t* dst = wide.row(y);
        for (int32_t x = 0; x < dib.width; ++x)
            dst[x] = paletteIndex(src, x, dib.bitCount);
    }
    wide.palette = std::move(dib.palette);
    dib = std::move(wide);
}

// Blends over white with rounding. Alpha 255 keeps the value and alpha 0 gives 255; value 0 at
// alpha 128 gives 32512/255 = 127.
static uint8_t overWhite(uint8_t value, uint8_t alpha) {
    return uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

void rowToBgr(const Dib& dib, int32_t y, uint8_t* dst) {
    const uint8_t* src = dib.row(y);
    const size_t width = size_t(dib.width);
    if (dib.bitCount == 24) {
        std::copy(src, src + width * 3, dst);
    } else if (dib.bitCount == 32) {
        for (size_t x = 0; x < width; ++x, src += 4, dst += 3) {
            dst[0] = overWhite(src[0], src[3]);
            dst[1] = overWhite(src[1], src[3]);
            dst[2] = overWhite(src[2], src[3]);
        }
    } else {
        for (int32_t x = 0; x < dib.width; ++x, dst += 3) {
            const uint8_t index = paletteIndex(src, x, dib.bitCount);
            // An index past the palette falls back to the default entry, which is opaque black.
            const RgbQuad q = index < dib.palette.size() ? dib.palette[index] : RgbQuad{};
            dst[0] = overWhite(q.blue, q.alpha);
            dst[1] = overWhite(q.green, q.alpha);
            dst[2] = overWhite(q.red, q.alpha);
        }
    }
}

void flattenToBgr(const Dib& dib, std::vector<uint8_t>& bgr) {
    // Output rows are width*3 bytes with no padding.
    const size_t rowBytes = size_t(dib.width) * 3;
    bgr.resize(rowBytes * size_t(dib.height));
    for (int32_t y = 0; y < dib.height; ++y)
        rowToBgr(dib, y, bgr.data() + size_t(y) * rowBytes);
}

// The image is scanned first, and it is left unchanged at the first pixel that is not fully
// opaque.
void dropOpaqueAlpha(Dib& dib) {
    if (dib.bitCount != 32)
        return;
    for (int32_t y = 0; y < dib.height; ++y) {
        const uint8_t* src = dib.row(y);
        for (int32_t x = 0; x < dib.width; ++x)
            if (src[size_t(x) * 4 + 3] != 255)
                return;
    }
    Dib opaque;
    allocate(opaque, dib.width, dib.height, 24);
    for (int32_t y = 0; y < dib.height; ++y) {
        const uint8_t* src = dib.row(y);
        uint8_t* dst = opaque.row(y);
        for (int32_t x = 0; x < dib.width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
    dib = std::move(opaque);
}

int32_t maxPaletteIndex(const Dib& dib) {
    // Starting at -1 makes an image with no pixels return -1.
    int32_t highest = -1;
    for (int32_t y = 0; y < dib.height; ++y) {
        const uint8_t* src = dib.row(y);
        for (int32_t x = 0; x < dib.width; ++x)
            highest = std::max<int32_t>(highest, paletteIndex(src, x, dib.bitCount));
    }
    return highest;
}

}  // namespace imgctl
