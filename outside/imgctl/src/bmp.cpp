/*
 * Reads BMP files into a Dib and writes a Dib back out as BMP. parseHeader checks the file header
 * and either the 12-byte OS/2 header or a 40..124-byte Windows header, turns a negative height
 * into top-down order, and rejects unsupported depth and compression pairs and oversized images.
 * probeBmp stops after parseHeader. decodeBmp goes on to read masks, the palette and the pixels by
 * one of three paths: RLE through decodeRle, a plain row copy for palette and 24-bit images, or
 * per-pixel bit-field extraction through Field for 16 and 32 bits. encodeBmp emits the header,
 * palette and rows through a ByteSink, and the vector overload collects that output.
 */
#include "bmp.h"

#include "byte_io.h"
#include "rle.h"

#include <algorithm>
#include <bit>

namespace imgctl {

namespace {

// Values of the info header's compression field; 6 is the variant whose masks include an alpha
// mask.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
// The info header always starts right after the 14-byte file header.
constexpr size_t kFileHeaderBytes = 14;

// Filled by parseHeader. height is positive once parsing is done, with the row order held in
// topDown. masks come from the header when it is 52 bytes or more, otherwise from decodeBmp.
struct Header {
    int64_t width = 0;
    int64_t height = 0;
    bool topDown = false;
    uint32_t headerBytes = 0;
    uint32_t bitCount = 0;
    uint32_t compression = kBiRgb;
    uint32_t colorsUsed = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    bool hasMasks = false;
    uint32_t dataOffset = 0;
};

bool parseHeader(std::span<const uint8_t> data, Header& h, std::string& error) {
    // The extra 12 bytes ensure that at least the smallest info header is present; the span
    // readers would return zeros past the end.
    if (data.size() < kFileHeaderBytes + 12 || data[0] != 'B' || data[1] != 'M') {
        error = "not a BMP file";
        return false;
    }
    // Offset of the pixel data, counted from the start of the file.
    h.dataOffset = readLe32(data, 10);
    h.headerBytes = readLe32(data, 14);
    const size_t info = kFileHeaderBytes;
    // The core header has unsigned 16-bit sizes and no compression field, so it is always
    // bottom-up BI_RGB.
    if (h.headerBytes == 12) {  // OS/2 BITMAPCOREHEADER
        h.width = readLe16(data, info + 4);
        h.height = readLe16(data, info + 6);
        h.bitCount = readLe16(data, info + 10);
    } else if (h.headerBytes >= 40 && h.headerBytes <= 124) {
        if (data.size() < info + h.headerBytes) {
            error = "BMP header is truncated";
            return false;
        }
        // The int32_t cast restores the sign, so a negative height, which marks top-down rows,
        // survives.
        h.width = int32_t(readLe32(data, info + 4));
        h.height = int32_t(readLe32(data, info + 8));
        h.bitCount = readLe16(data, info + 14);
        h.compression = readLe32(data, info + 16);
        h.colorsUsed = readLe32(data, info + 32);
        // Headers of 52 bytes or more carry the RGB masks inline, and 56 bytes adds the alpha
        // mask.
        if (h.headerBytes >= 52) {
            for (int i = 0; i < 3; ++i)
                h.masks[i] = readLe32(data, info + 40 + 4 * i);
            h.hasMasks = true;
        }
        if (h.headerBytes >= 56)
            h.masks[3] = readLe32(data, info + 52);
    } else {
        error = "unsupported BMP header size " + std::to_string(h.headerBytes);
        return false;
    }
    // height is int64_t, so negating even INT32_MIN cannot overflow. For example, -100 becomes 100
    // with topDown set.
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;
    }
    switch (h.bitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            error = "unsupported BMP bit depth " + std::to_string(h.bitCount);
            return false;
    }
    // RLE8 is valid only at 8 bits and RLE4 only at 4 bits; bit fields are valid only at 16 or 32
    // bits.
    const bool rleOk = (h.compression == kBiRle8 && h.bitCount == 8) ||
                       (h.compression == kBiRle4 && h.bitCount == 4);
    const bool masksOk = (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) &&
                         (h.bitCount == 16 || h.bitCount == 32);
    if (h.compression != kBiRgb && !rleOk && !masksOk) {
        error = "unsupported BMP compression " + std::to_string(h.compression);
        return false;
    }
    // decodeRle is given no row order, so only bottom-up streams are accepted.
    if (rleOk && h.topDown) {
        error = "run-length BMP cannot be top-down";
        return false;
    }
    // Probe and decode share this limit check, which runs before anything is allocated.
    return dimensionsAllowed(h.width, h.height, error);
}

// Scales a masked field to 8 bits; fields wider than 8 bits keep their top bits.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // shift is the position of the lowest set bit and bits is the field width. For example, 0x03e0
    // gives shift 5 and bits 5.
    explicit Field(uint32_t m) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            bits = std::popcount(m >> shift);
        }
    }
    // absent is returned for a missing field: 0 for the colours and 255 for alpha. Fields narrower
    // than 8 bits are scaled with rounding, so a 5-bit value of 16 gives (4080+15)/31 = 132 and 31
    // gives 255.
    uint8_t extract(uint32_t pixel, uint8_t absent) const {
        if (!bits)
            return absent;
        uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return uint8_t(v >> (bits - 8));
        const uint32_t max = (1u << bits) - 1;
        return uint8_t((v * 255 + max / 2) / max);
    }
};

// Once the lowest set bit is moved to bit 0, a solid run of ones plus one shares no bits with the
// run. For 0xf0, 0x0f & 0x10 is 0; for 0x50, 0x5 & 0x6 is 4, which fails. An empty mask passes,
// meaning the channel is absent.
bool contiguous(uint32_t mask) {
    if (!mask)
        return true;
    const uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

}  // namespace

// Checks only the two-byte signature.
bool looksLikeBmp(std::span<const uint8_t> head) {
    return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

// head must hold the whole info header, or parseHeader reports it as truncated.
bool probeBmp(std::span<const uint8_t> head, int64_t& width, int64_t& height, std::string& error) {
    Header h;
    if (!parseHeader(head, h, error))
        return false;
    width = h.width;
    height = h.height;
    return true;
}

std::optional<Dib> decodeBmp(std::span<const uint8_t> data, std::string& error) {
    Header h;
    if (!parseHeader(data, h, error))
        return std::nullopt;
    const size_t info = kFileHeaderBytes;
    // The masks or the palette follow the info header.
    size_t tableAt = info + h.headerBytes;
    // BITMAPINFOHEADER with BI_BITFIELDS keeps its masks after the header.
    if (h.headerBytes == 40 &&
        (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields)) {
        // BI_ALPHABITFIELDS adds a fourth, alpha mask after the three colour masks.
        const int count = h.compression == kBiAlphaBitfields ? 4 : 3;
        if (data.size() < tableAt + 4 * size_t(count)) {
            error = "BMP masks are truncated";
            return std::nullopt;
        }
        for (int i = 0; i < count; ++i)
            h.masks[i] = readLe32(data, tableAt + 4 * i);
        h.hasMasks = true;
        tableAt += 4 * size_t(count);
    }

    Dib dib;
    const int32_t width = int32_t(h.width);
    const int32_t height = int32_t(h.height);
    if (h.bitCount <= 8) {
        // 1, 4 and 8 bits allow 2, 16 and 256 entries. A colorsUsed of 0 means a full table, and
        // larger counts are clamped.
        const size_t maxColours = size_t(1) << h.bitCount;
        size_t colours = h.colorsUsed ? std::min<size_t>(h.colorsUsed, maxColours) : maxColours;
        // Core-header entries are 3-byte triples; the others have a fourth, reserved byte.
        const size_t entryBytes = h.headerBytes == 12 ? 3 : 4;
        // Tolerate a table cut short by the pixel offset, as other readers do.
        if (h.dataOffset > tableAt)
            colours = std::min(colours, (h.dataOffset - tableAt) / entryBytes);
        if (data.size() < tableAt + colours * entryBytes) {
            error = "BMP palette is truncated";
            return std::nullopt;
        }
        dib.palette.resize(colours);
        for (size_t i = 0; i < colours; ++i) {
            const uint8_t* e = data.data() + tableAt + i * entryBytes;
            // The reserved byte is ignored, and every palette entry is opaque.
            dib.palette[i] = {e[0], e[1], e[2], 255};
        }
    }
    if (h.dataOffset >= data.size()) {
        error = "BMP pixel data is missing";
        return std::nullopt;
    }
    // The pixel data runs to the end of the file, since an RLE stream's length is not known
    // beforehand.
    const std::span<const uint8_t> pixels = data.subspan(h.dataOffset);

    if (h.compression == kBiRle8 || h.compression == kBiRle4) {
        const Compression kind = h.compression == kBiRle8 ? Compression::Rle8 : Compression::Rle4;
        // allocate resets compression and encoded, so both are set only after decodeRle has filled
        // the rows.
        allocate(dib, width, height, int32_t(h.bitCount));
        if (!decodeRle(pixels, kind, dib, error))
            return std::nullopt;
        dib.compression = kind;
        // The stream is kept so that encodeBmp can write it back byte for byte.
        dib.encoded.assign(pixels.begin(), pixels.end());
        return dib;
    }

    // File rows are padded to 4 bytes exactly like Dib rows, so one row copies whole.
    const size_t srcStride = Dib::strideFor(width, int32_t(h.bitCount));
    // Dividing avoids overflowing stride times height. For example, width 10 at 24 bits gives
    // stride 32, so a height of 5 needs 160 bytes.
    if (pixels.size() / srcStride < size_t(height)) {
        error = "BMP pixel data is truncated";
        return std::nullopt;
    }
    // Maps output row y, which is top-down, to its file row; for bottom-up files y 0 is file row
    // height-1.
    auto srcRow = [&](int32_t y) {
        return pixels.data() + size_t(h.topDown ? y : height - 1 - y) * srcStride;
    };

    // Palette and 24-bit rows already have the Dib's layout.
    if (h.bitCount <= 8 || h.bitCount == 24) {
        allocate(dib, width, height, int32_t(h.bitCount));
        for (int32_t y = 0; y < height; ++y)
            std::copy_n(srcRow(y), srcStride, dib.row(y));
        return dib;
    }

    // 16 and 32 bits: default layouts unless masks are given.
    if (h.compression == kBiRgb || !h.hasMasks) {
        if (h.bitCount == 16) {
            h.masks[0] = 0x7c00;
            h.masks[1] = 0x03e0;
            h.masks[2] = 0x001f;
        } else {
            h.masks[0] = 0xff0000;
            h.masks[1] = 0x00ff00;
            h.masks[2] = 0x0000ff;
        }
        // The fourth byte of BI_RGB pixels is reserved, not alpha.
        h.masks[3] = 0;
    }
    // A 16-bit pixel is read from 2 bytes, so its masks must fit in 16 bits.
    for (uint32_t m : h.masks) {
        if (!contiguous(m) || (h.bitCount == 16 && m > 0xffff)) {
            error = "BMP bit-field mask is invalid";
            return std::nullopt;
        }
    }
    const Field red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
    // The result is 32-bit only when an alpha mask exists; otherwise it is 24-bit.
    const bool withAlpha = alpha.bits > 0;
    allocate(dib, width, height, withAlpha ? 32 : 24);
    const int outBytes = withAlpha ? 4 : 3;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = srcRow(y);
        uint8_t* dst = dib.row(y);
        for (int32_t x = 0; x < width; ++x, dst += outBytes) {
            const uint32_t p =
                h.bitCount == 16 ? readLe16(src + 2 * size_t(x)) : readLe32(src + 4 * size_t(x));
            dst[0] = blue.extract(p, 0);
            dst[1] = green.extract(p, 0);
            dst[2] = red.extract(p, 0);
            if (withAlpha)
                dst[3] = alpha.extract(p, 255);
        }
    }
    return dib;
}

void encodeBmp(const Dib& dib, const ByteSink& sink) {
    // 32-bit images need the 124-byte header with bit fields, because with BI_RGB the fourth byte
    // is reserved rather than alpha.
    const bool v5 = dib.bitCount == 32;
    const uint32_t infoBytes = v5 ? 124 : 40;
    size_t colours = 0;
    // Writes enough entries to cover the highest index the pixels use, padding with zeroed
    // entries. For example, 10 entries with a highest index of 12 write 13.
    if (dib.isPalette())
        colours = std::max<size_t>(dib.palette.size(), size_t(maxPaletteIndex(dib) + 1));
    // The pixels start after both headers and 4 bytes per palette entry.
    const uint32_t offset = uint32_t(kFileHeaderBytes + infoBytes + 4 * colours);
    const size_t stride = dib.stride();
    const bool rle = dib.compression != Compression::None;
    const size_t imageBytes = rle ? dib.encoded.size() : stride * size_t(dib.height);

    std::vector<uint8_t> out;
    out.reserve(offset);
    out.push_back('B');
    out.push_back('M');
    // The 32-bit size field is clamped rather than wrapped.
    appendLe32(out, uint32_t(std::min<size_t>(offset + imageBytes, UINT32_MAX)));
    appendLe32(out, 0);
    appendLe32(out, offset);

    appendLe32(out, infoBytes);
    appendLe32(out, uint32_t(dib.width));
    appendLe32(out, uint32_t(dib.height));  // bottom-up
    appendLe16(out, 1);
    appendLe16(out, uint16_t(dib.bitCount));
    uint32_t compression = kBiRgb;
    if (rle)
        compression = dib.compression == Compression::Rle8 ? kBiRle8 : kBiRle4;
    else if (v5)
        compression = kBiBitfields;
    appendLe32(out, compression);
    appendLe32(out, uint32_t(std::min<size_t>(imageBytes, UINT32_MAX)));
    appendLe32(out, 2835);  // 72 dpi
    appendLe32(out, 2835);
    appendLe32(out, uint32_t(colours));
    appendLe32(out, 0);
    if (v5) {
        appendLe32(out, 0x00ff0000);
        appendLe32(out, 0x0000ff00);
        appendLe32(out, 0x000000ff);
        appendLe32(out, 0xff000000);
        // Colour space type; 48 zero bytes of endpoints and gamma follow it.
        appendLe32(out, 0x73524742);        // 'sRGB'
        out.insert(out.end(), 36 + 12, 0);  // endpoints and gamma, unused for sRGB
        appendLe32(out, 4);                 // LCS_GM_IMAGES
        appendLe32(out, 0);
        appendLe32(out, 0);
        appendLe32(out, 0);
    }
    for (size_t i = 0; i < colours; ++i) {
        const RgbQuad q = i < dib.palette.size() ? dib.palette[i] : RgbQuad{};
        out.push_back(q.blue);
        out.push_back(q.green);
        out.push_back(q.red);
        out.push_back(0);
    }
    // Headers and palette go out in one call, then the pixel data.
    sink(out.data(), out.size());
    if (rle) {
        sink(dib.encoded.data(), dib.encoded.size());
    } else {
        // A positive height in the header means bottom-up, so the rows are written last first.
        for (int32_t y = dib.height - 1; y >= 0; --y)
            sink(dib.row(y), stride);
    }
}

std::vector<uint8_t> encodeBmp(const Dib& dib) {
    std::vector<uint8_t> out;
    // Collects every chunk the sink receives into one buffer.
    encodeBmp(dib, [&out](const uint8_t* data, size_t size) {
        out.insert(out.end(), data, data + size);
    });
    return out;
}

}  // namespace imgctl
