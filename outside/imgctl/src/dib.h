// In-memory device-independent bitmap and the limits every decoder obeys.
#pragma once

#include "pixel_bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imgctl {

struct RgbQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t alpha = 255;
};

enum class Compression : int32_t { None = 0, Rle8 = 1, Rle4 = 2 };

// Rows are kept top-down whatever the source order, each `stride()` bytes,
// padded to 4 bytes as in a BMP so BMP output is a plain copy. Pixels are
// packed MSB-first for 1 and 4 bits, palette indexes for 8 bits, BGR for 24
// and BGRA (straight alpha) for 32 bits. 32 bits always means transparency.
// A compressed image keeps its encoded stream (bottom-up, as in the file)
// beside the decoded rows, so writing it back is lossless and every other
// operation can use the rows directly.
struct Dib {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitCount = 0;
    std::vector<RgbQuad> palette;
    PixelBytes bits;
    Compression compression = Compression::None;
    std::vector<uint8_t> encoded;

    size_t stride() const { return strideFor(width, bitCount); }
    uint8_t* row(int32_t y) { return bits.data() + size_t(y) * stride(); }
    const uint8_t* row(int32_t y) const { return bits.data() + size_t(y) * stride(); }
    bool isPalette() const { return bitCount <= 8; }

    static size_t strideFor(int64_t width, int32_t bitCount) {
        return size_t((width * bitCount + 31) / 32) * 4;
    }
};

inline constexpr int64_t kMaxSidePixels = 20000;
inline constexpr int64_t kMaxTotalPixels = 256'000'000;

// Checks declared dimensions before anything is allocated for them.
bool dimensionsAllowed(int64_t width, int64_t height, std::string& error);

// Allocates zeroed rows for the given size; dimensions must be allowed.
void allocate(Dib& dib, int32_t width, int32_t height, int32_t bitCount);

std::vector<RgbQuad> grayPalette();
bool isGrayRamp(const std::vector<RgbQuad>& palette);

// Palette index of pixel x in a row of 1, 4 or 8 bits.
inline uint8_t paletteIndex(const uint8_t* row, int32_t x, int32_t bitCount) {
    switch (bitCount) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0f;
        default:
            return row[x];
    }
}

// Widens a 1- or 4-bit image to 8 bits with the same palette.
void widenTo8Bit(Dib& dib);

// Expands row y of any image to 24-bit BGR, compositing transparency over
// white; out holds width * 3 bytes.
void rowToBgr(const Dib& dib, int32_t y, uint8_t* out);

// The whole image through rowToBgr, rows packed without padding.
void flattenToBgr(const Dib& dib, std::vector<uint8_t>& bgr);

// Turns a 32-bit image whose pixels are all opaque into 24-bit BGR, so
// that only real transparency is carried as alpha.
void dropOpaqueAlpha(Dib& dib);

// Highest palette index used by the pixels, or -1 for an empty image.
int32_t maxPaletteIndex(const Dib& dib);

}  // namespace imgctl
