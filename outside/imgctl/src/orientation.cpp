/*
 * Reads the orientation tag from an EXIF APP1 payload or a TIFF header and turns a Dib to match.
 * exifOrientation strips the six-byte Exif prefix and passes the rest to tiffOrientation, which
 * searches the first IFD only. Every malformed or missing piece yields 1, which applyOrientation
 * treats as no change.
 */
#include "orientation.h"

#include "byte_io.h"

#include <cstring>

namespace imgctl {

int exifOrientation(std::span<const uint8_t> app1) {
    if (app1.size() < 6 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0)
        return 1;
    return tiffOrientation(app1.subspan(6));
}

int tiffOrientation(std::span<const uint8_t> tiff) {
    if (tiff.size() < 8)
        return 1;
    const uint8_t* base = tiff.data();
    const size_t size = tiff.size();
    bool little;
    if (base[0] == 'I' && base[1] == 'I')
        little = true;
    else if (base[0] == 'M' && base[1] == 'M')
        little = false;
    else
        return 1;
    auto u16 = [&](size_t at) { return little ? readLe16(base + at) : readBe16(base + at); };
    auto u32 = [&](size_t at) { return little ? readLe32(base + at) : readBe32(base + at); };
    if (u16(2) != 42)
        return 1;
    const size_t ifd = u32(4);
    // size is at least 8 here, so size - 2 cannot wrap; this keeps the two-byte entry count inside
    // the buffer.
    if (ifd > size - 2)
        return 1;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > size)
            return 1;
        // Entries are 12 bytes: tag, type, count, value. Type 3 is SHORT, whose value sits inline
        // at entry+8; values outside 1..8 fall back to 1.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3 && u32(entry + 4) >= 1) {
            const int value = u16(entry + 8);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

void applyOrientation(Dib& dib, int orientation) {
    // Pixels under 8 bits are not whole bytes, so those Dibs are left untouched.
    if (orientation <= 1 || orientation > 8 || dib.bitCount < 8)
        return;
    const int32_t w = dib.width;
    const int32_t h = dib.height;
    // Orientations 5 to 8 transpose, so a 4x3 source comes out 3x4.
    const bool swap = orientation >= 5;
    Dib out;
    out.palette = dib.palette;
    allocate(out, swap ? h : w, swap ? w : h, dib.bitCount);
    const size_t bpp = size_t(dib.bitCount / 8);
    for (int32_t oy = 0; oy < out.height; ++oy) {
        uint8_t* dst = out.row(oy);
        for (int32_t ox = 0; ox < out.width; ++ox, dst += bpp) {
            int32_t sx = ox;
            int32_t sy = oy;
            // Each case maps an output pixel back to its source. For orientation 6 with w=4, h=3,
            // output (0,0) reads source (0,2), the bottom-left, which turns the picture clockwise.
            switch (orientation) {
                case 2:
                    sx = w - 1 - ox;
                    break;
                case 3:
                    sx = w - 1 - ox;
                    sy = h - 1 - oy;
                    break;
                case 4:
                    sy = h - 1 - oy;
                    break;
                case 5:
                    sx = oy;
                    sy = ox;
                    break;
                case 6:
                    sx = oy;
                    sy = h - 1 - ox;
                    break;
                case 7:
                    sx = w - 1 - oy;
                    sy = h - 1 - ox;
                    break;
                case 8:
                    sx = w - 1 - oy;
                    sy = ox;
                    break;
            }
            std::memcpy(dst, dib.row(sy) + size_t(sx) * bpp, bpp);
        }
    }
    dib = std::move(out);
}

}  // namespace imgctl
