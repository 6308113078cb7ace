#include "png_codec.h"

#include "byte_io.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace imgctl {

namespace {

// Compressed bytes libpng may read from IDAT once every row is out. It
// inflates them only to check the stream's end, and deflate expands a byte
// up to about a thousandfold: writers leave a few stray bytes, not this.
constexpr size_t kMaxIdatBytesAfterImage = size_t(64) << 10;
constexpr png_uint_32 kIdat = 0x49444154;  // "IDAT"

struct ReadState {
    std::span<const uint8_t> data;
    size_t pos = 0;
    uint32_t height = 0;  // set once the rows are being read
    size_t idatBytesAfterImage = 0;
};

// After the last row libpng's row counter stands at the height (or, for
// interlaced images, its pass counter past the seventh pass).
bool rowsComplete(png_structp png, const ReadState& state) {
    return state.height > 0 && (png_get_current_pass_number(png) >= 7 ||
                                png_get_current_row_number(png) >= state.height);
}

void readData(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (state->data.size() - state->pos < length)
        png_error(png, "file is truncated");
    if (png_get_io_chunk_type(png) == kIdat && rowsComplete(png, *state)) {
        state->idatBytesAfterImage += length;
        if (state->idatBytesAfterImage > kMaxIdatBytesAfterImage)
            png_error(png, "far too much compressed data after the image");
    }
    std::memcpy(out, state->data.data() + state->pos, length);
    state->pos += length;
}

void onError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error)
        *error = std::string("PNG: ") + message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Everything libpng may longjmp over lives outside this function.
bool readPng(png_structp png, png_infop info, ReadState& state, Dib& dib,
             std::vector<png_bytep>& rows, std::string& error) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    // libpng's benign errors stay warnings, as in other readers: a broken
    // optional chunk (an iCCP with the known incorrect sRGB profile or a bad
    // zlib header, too many text chunks) is dropped, and stray compressed
    // data after the last row is ignored. A CRC error in a critical chunk,
    // missing or short image data and a bad header remain fatal.
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!dimensionsAllowed(width, height, error))
        return false;
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    if (bitDepth == 16)
        png_set_strip_16(png);
    int32_t bitCount = 24;
    if (colorType == PNG_COLOR_TYPE_PALETTE && !hasTrns) {
        png_set_packing(png);
        bitCount = 8;
        png_colorp entries = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &entries, &count))
            png_error(png, "palette is missing");
        dib.palette.resize(size_t(count));
        for (int i = 0; i < count; ++i)
            dib.palette[i] = {entries[i].blue, entries[i].green, entries[i].red, 255};
    } else if (colorType == PNG_COLOR_TYPE_GRAY && !hasTrns) {
        png_set_expand_gray_1_2_4_to_8(png);
        bitCount = 8;
        dib.palette = grayPalette();
    } else {
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        if ((colorType & PNG_COLOR_MASK_ALPHA) || hasTrns)
            bitCount = 32;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * size_t(bitCount / 8))
        png_error(png, "unexpected row layout");

    allocate(dib, int32_t(width), int32_t(height), bitCount);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = dib.row(int32_t(y));
    state.height = height;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

void writeData(png_structp png, png_bytep data, png_size_t length) {
    (*static_cast<const ByteSink*>(png_get_io_ptr(png)))(data, length);
}

void flushData(png_structp) {}

bool writePng(png_structp png, png_infop info, const Dib& dib, bool interlace,
              std::vector<png_bytep>& rows, const std::vector<png_color>& palette) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    if (dib.bitCount == 32) {
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    } else if (dib.isPalette()) {
        colorType = palette.empty() ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
        bitDepth = dib.bitCount;
    }
    png_set_IHDR(png, info, uint32_t(dib.width), uint32_t(dib.height), bitDepth, colorType,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    // True-colour sources are mostly photographs: after adaptive filtering
    // their residue has few long matches, so a cheap deflate level with the
    // filtered strategy is as small as level 6-7 at about a third of the time.
    if (dib.bitCount >= 24) {
        png_set_compression_level(png, 4);
        png_set_compression_strategy(png, Z_FILTERED);
    }
    png_write_info(png, info);
    if (dib.bitCount >= 24)
        png_set_bgr(png);
    rows.resize(size_t(dib.height));
    for (int32_t y = 0; y < dib.height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(dib.row(y));
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}

}  // namespace

bool looksLikePng(std::span<const uint8_t> head) {
    return head.size() >= 8 && png_sig_cmp(head.data(), 0, 8) == 0;
}

bool probePng(std::span<const uint8_t> head, int64_t& width, int64_t& height, std::string& error) {
    // Signature, then the IHDR chunk: length 13, type, width, height, depth, colour type.
    if (head.size() < 8 + 8 + 13 + 4 || !looksLikePng(head) || readBe32(head.data() + 8) != 13 ||
        std::memcmp(head.data() + 12, "IHDR", 4) != 0) {
        error = "not a PNG file";
        return false;
    }
    // A damaged IHDR is the usual way a PNG fails; checking it is cheap.
    if (crc32(crc32(0, nullptr, 0), head.data() + 12, 17) != readBe32(head.data() + 29)) {
        error = "PNG header checksum is wrong";
        return false;
    }
    width = readBe32(head.data() + 16);
    height = readBe32(head.data() + 20);
    const int depth = head[24];
    const int colorType = head[25];
    const bool valid =
        (colorType == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
        (colorType == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
        ((colorType == 2 || colorType == 4 || colorType == 6) && (depth == 8 || depth == 16));
    if (!valid) {
        error = "PNG header is invalid";
        return false;
    }
    return dimensionsAllowed(width, height, error);
}

std::optional<Dib> decodePng(std::span<const uint8_t> data, std::string& error) {
    if (!looksLikePng(data)) {
        error = "not a PNG file";
        return std::nullopt;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
    if (!png) {
        error = "out of memory";
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return std::nullopt;
    }
    ReadState state{data};
    png_set_read_fn(png, &state, readData);
    Dib dib;
    std::vector<png_bytep> rows;
    const bool ok = readPng(png, info, state, dib, rows, error);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
        return std::nullopt;
    return dib;
}

bool encodePng(const Dib& dib, bool interlace, const ByteSink& sink, std::string& error) {
    std::vector<png_color> palette;
    if (dib.isPalette() && !(dib.bitCount == 8 && isGrayRamp(dib.palette))) {
        const size_t count =
            std::min(std::max(size_t(maxPaletteIndex(dib) + 1), dib.palette.size()),
                     size_t(1) << dib.bitCount);
        palette.resize(std::max<size_t>(count, 1));
        for (size_t i = 0; i < dib.palette.size() && i < palette.size(); ++i)
            palette[i] = {dib.palette[i].red, dib.palette[i].green, dib.palette[i].blue};
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
    if (!png) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    png_set_write_fn(png, const_cast<ByteSink*>(&sink), writeData, flushData);
    std::vector<png_bytep> rows;
    const bool ok = writePng(png, info, dib, interlace, rows, palette);
    png_destroy_write_struct(&png, &info);
    return ok;
}

bool encodePng(const Dib& dib, bool interlace, std::vector<uint8_t>& out, std::string& error) {
    return encodePng(
        dib, interlace,
        [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); },
        error);
}

}  // namespace imgctl
