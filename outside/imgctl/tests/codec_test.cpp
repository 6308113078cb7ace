// Loading: every input format through ToDIB, checked against the pixels
// the source holds.
#include "imgctl.h"
#include "jpeg.h"
#include "pixel_bytes.h"
#include "test_images.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <functional>

using namespace imgtest;

namespace {

// Collects the suite's PNG files whose names start with 'x' when corrupt is true, or all the
// others when it is false, sorted so the tests walk them in a stable order and each SCOPED_TRACE
// names the same file from run to run.
std::vector<fs::path> pngSuite(bool corrupt) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(KELVARRO_TESTDATA_DIR) / "pngsuite")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && (name[0] == 'x') == corrupt)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ImgctlPngSuite, EveryValidFileSurvivesPngExportPixelForPixel) {
    TempDir dir;
    const auto files = pngSuite(false);
    // Fails if the test data directory is missing or nearly empty; otherwise the loop below would
    // run over nothing and pass.
    ASSERT_GT(files.size(), 100u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto source = readPngRgba(file.string());
        ASSERT_TRUE(source);
        const int32_t handle = loadImage(file);
        ASSERT_NE(handle, 0) << DIBLastError();
        // The image is exported twice, plain and interlaced, to the same path. Each written file
        // must decode to exactly the RGBA of the reference decode of the source, so any loss in
        // loading or in either export fails.
        for (int interlace : {0, 1}) {
            const std::string out = dir.file("out.png");
            ASSERT_EQ(DIBtoPNG(out.c_str(), handle, interlace), 1) << DIBLastError();
            const auto written = readPngRgba(out);
            ASSERT_TRUE(written);
            EXPECT_TRUE(*written == *source);
        }
        EXPECT_EQ(DeleteDIB(handle), 1);
    }
}

TEST(ImgctlPngSuite, CorruptFilesAreRefused) {
    for (const auto& file : pngSuite(true)) {
        SCOPED_TRACE(file.filename().string());
        // A refused file gives handle 0 and leaves a non-empty message in DIBLastError.
        EXPECT_EQ(ToDIB(file.c_str()), 0);
        EXPECT_STRNE(DIBLastError(), "");
    }
}

// --- BMP variants, written here byte by byte -------------------------------

struct BmpCase {
    // One synthetic BMP variant. headerBytes picks the header layout (12, 40, 108 or 124 bytes),
    // compression is the BMP field (0 plain, 3 bitfields), raw gives the packed pixel value at
    // each position, expect gives its RGBA, and tolerance is the allowed difference per channel.
    const char* name;
    uint32_t headerBytes;
    uint16_t bitCount;
    uint32_t compression;
    bool topDown;
    std::vector<uint32_t> masks;  // red, green, blue[, alpha]
    int paletteSize;
    std::function<uint32_t(int x, int y)> raw;
    std::function<std::array<int, 4>(int x, int y)> expect;
    int tolerance = 0;
};

// Palette entry i as RGBA, chosen so small indices give distinct colours. For example, i = 3 gives
// {48, 207, 24, 255}.
std::array<int, 4> paletteColour(uint32_t i) {
    return {int(i * 16 % 256), int(255 - i * 16 % 256), int(i * 8 % 256), 255};
}

// Widens a 5-bit channel to 8 bits by repeating its top bits: 31 becomes 248 | 7 = 255, and 1
// becomes 8.
int widen5(uint32_t v) {
    return int(v << 3 | v >> 2);
}
// Widens a 6-bit channel the same way: 63 becomes 252 | 3 = 255.
int widen6(uint32_t v) {
    return int(v << 2 | v >> 4);
}

// BMP fields are little-endian, so the low byte goes first.
void put16(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
    put16(o, v & 0xffff);
    put16(o, v >> 16);
}

// Writes a complete BMP file into memory: the 14-byte file header, the info header, the palette,
// then the rows padded to four bytes, stored bottom-up unless topDown is set.
std::vector<uint8_t> buildBmp(const BmpCase& c, int width, int height) {
    std::vector<uint8_t> info;
    // The 12-byte core header holds 16-bit width and height and has no compression, palette-count
    // or mask fields.
    if (c.headerBytes == 12) {
        put32(info, 12);
        put16(info, uint16_t(width));
        put16(info, uint16_t(height));
        put16(info, 1);
        put16(info, c.bitCount);
    } else {
        put32(info, c.headerBytes);
        put32(info, uint32_t(width));
        // A negative height marks a top-down file.
        put32(info, uint32_t(c.topDown ? -height : height));
        put16(info, 1);
        put16(info, c.bitCount);
        put32(info, c.compression);
        put32(info, 0);
        put32(info, 2835);
        put32(info, 2835);
        put32(info, uint32_t(c.paletteSize));
        put32(info, 0);
        // Headers over 40 bytes hold the masks right after the first 40 bytes, and the resize then
        // pads the header to its declared length. A 40-byte header with masks gets them appended
        // after it instead.
        for (size_t i = 0; c.headerBytes > 40 && i < c.masks.size(); ++i)
            put32(info, c.masks[i]);
        info.resize(c.headerBytes, 0);
        if (c.headerBytes == 40)
            for (uint32_t m : c.masks)
                put32(info, m);
    }
    // Palette entries are stored as B, G, R, with a fourth zero byte except in core files.
    for (int i = 0; i < c.paletteSize; ++i) {
        const auto q = paletteColour(uint32_t(i));
        info.push_back(uint8_t(q[2]));
        info.push_back(uint8_t(q[1]));
        info.push_back(uint8_t(q[0]));
        if (c.headerBytes != 12)
            info.push_back(0);
    }
    std::vector<uint8_t> pixels;
    // Rows round up to whole 32-bit words. For example, width 5 at 24 bits gives (120 + 31) / 32 *
    // 4 = 16 bytes, and at 1 bit it gives 4 bytes.
    const size_t stride = (size_t(width) * c.bitCount + 31) / 32 * 4;
    for (int i = 0; i < height; ++i) {
        // File row i holds image row y. For bottom-up files the first stored row is the last image
        // row.
        const int y = c.topDown ? i : height - 1 - i;
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = c.raw(x, y);
            switch (c.bitCount) {
                case 1:
                    // At 1 bit the leftmost pixel is the high bit of its byte.
                    row[x / 8] |= uint8_t(v << (7 - x % 8));
                    break;
                case 4:
                    // At 4 bits the even pixel fills the high nibble.
                    row[x / 2] |= uint8_t(x % 2 ? v : v << 4);
                    break;
                default:
                    // Wider pixels are written low byte first, so raw24's r << 16 | g << 8 | b
                    // lands on disk as B, G, R.
                    for (int b = 0; b < c.bitCount / 8; ++b)
                        row[size_t(x) * (c.bitCount / 8) + b] = uint8_t(v >> (8 * b));
            }
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> file = {'B', 'M'};
    // The file-size field counts all three parts, and the pixel offset points just past the header
    // and palette.
    put32(file, uint32_t(14 + info.size() + pixels.size()));
    put32(file, 0);
    put32(file, uint32_t(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// With x < 5 and y < 3, every channel stays within 0..255; for example, (4, 2) gives {200, 160,
// 175, 255}.
std::array<int, 4> rgb24(int x, int y) {
    return {x * 50, y * 80, 255 - x * 20, 255};
}
uint32_t raw24(int x, int y) {
    const auto c = rgb24(x, y);
    return uint32_t(c[0] << 16 | c[1] << 8 | c[2]);
}

std::vector<BmpCase> bmpCases() {
    // Palette indices run x + 5y, which is 0..14 over the 5x3 image, wrapped to the table size.
    // That makes pal8ShortTable use only its 12 entries.
    auto pal = [](uint32_t modulo) {
        return [modulo](int x, int y) { return uint32_t(x + 5 * y) % modulo; };
    };
    auto palExpect = [](uint32_t modulo) {
        return [modulo](int x, int y) { return paletteColour(uint32_t(x + 5 * y) % modulo); };
    };
    // Channel values kept to 5 bits. The 565 case doubles green to fill its 6 bits, and tolerance
    // 1 allows a decoder that scales instead of repeating bits.
    auto r5 = [](int x, int) { return uint32_t(x * 7 % 32); };
    auto g5 = [](int, int y) { return uint32_t(y * 10 % 32); };
    auto b5 = [](int x, int y) { return uint32_t((x + y) * 3 % 32); };
    return {
        {"pal1", 40, 1, 0, false, {}, 2, pal(2), palExpect(2)},
        {"pal4", 40, 4, 0, false, {}, 16, pal(16), palExpect(16)},
        {"pal8", 40, 8, 0, false, {}, 256, pal(256), palExpect(256)},
        {"pal8TopDown", 40, 8, 0, true, {}, 256, pal(256), palExpect(256)},
        {"pal8ShortTable", 40, 8, 0, false, {}, 12, pal(12), palExpect(12)},
        {"core8", 12, 8, 0, false, {}, 256, pal(256), palExpect(256)},
        {"rgb555",
         40,
         16,
         0,
         false,
         {},
         0,
         [=](int x, int y) { return r5(x, y) << 10 | g5(x, y) << 5 | b5(x, y); },
         [=](int x, int y) {
             return std::array<int, 4>{widen5(r5(x, y)), widen5(g5(x, y)), widen5(b5(x, y)), 255};
         },
         1},
        {"bitfields565",
         40,
         16,
         3,
         false,
         {0xf800, 0x07e0, 0x001f},
         0,
         [=](int x, int y) { return r5(x, y) << 11 | (g5(x, y) * 2) << 5 | b5(x, y); },
         [=](int x, int y) {
             return std::array<int, 4>{widen5(r5(x, y)), widen6(g5(x, y) * 2), widen5(b5(x, y)),
                                       255};
         },
         1},
        {"rgb24", 40, 24, 0, false, {}, 0, raw24, rgb24},
        {"rgb24TopDown", 40, 24, 0, true, {}, 0, raw24, rgb24},
        {"core24", 12, 24, 0, false, {}, 0, raw24, rgb24},
        {"v4rgb24", 108, 24, 0, false, {}, 0, raw24, rgb24},
        {"rgb32ReservedByteIgnored",
         40,
         32,
         0,
         false,
         {},
         0,
         [](int x, int y) { return raw24(x, y) | 0x7f000000u; },
         rgb24},
        {"v5Bitfields32Alpha",
         124,
         32,
         3,
         false,
         {0xff0000, 0xff00, 0xff, 0xff000000},
         0,
         [](int x, int y) { return raw24(x, y) | uint32_t(x * 60) << 24; },
         [](int x, int y) {
             auto c = rgb24(x, y);
             c[3] = x * 60;
             return c;
         }},
        {"bitfieldsBgrOrder32",
         40,
         32,
         3,
         false,
         {0xff, 0xff00, 0xff0000},
         0,
         [](int x, int y) {
             const auto c = rgb24(x, y);
             return uint32_t(c[2] << 16 | c[1] << 8 | c[0]);
         },
         rgb24},
    };
}

TEST(ImgctlBmp, VariantsLoadWithTheirPixels) {
    TempDir dir;
    // Width 5 leaves padding at the end of every row at 1, 4, 8, 16 and 24 bits, which exercises
    // the stride handling.
    constexpr int width = 5, height = 3;
    for (const BmpCase& c : bmpCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".bmp");
        writeFile(path, buildBmp(c, width, height));
        const int32_t handle = loadImage(path);
        ASSERT_NE(handle, 0) << DIBLastError();
        const auto image = pixelsOf(handle, dir);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, width);
        ASSERT_EQ(image->height, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(image->at(x, y)[ch], c.expect(x, y)[size_t(ch)], c.tolerance)
                        << "x=" << x << " y=" << y << " channel " << ch;
        DeleteDIB(handle);
    }
}

// A BMP header for width x height with the given run-length stream as pixel data.
std::vector<uint8_t> rleBmp(uint16_t bitCount, uint32_t compression, int width, int height,
                            const std::vector<uint8_t>& stream) {
    // A 0x0 image with a full palette (256 or 16 entries) yields just the headers and palette;
    // expect is never called here.
    const BmpCase header{"rle",  40, bitCount,      compression,
                         false,  {}, 1 << bitCount, [](int, int) { return 0u; },
                         nullptr};
    std::vector<uint8_t> file = buildBmp(header, 0, 0);
    // Patches the width and height fields in place, at offsets 18 and 22: the 14-byte file header
    // plus the 4-byte header-size field. The stream is then appended where the pixel data offset
    // already points.
    for (int i = 0; i < 4; ++i) {
        file[18 + i] = uint8_t(uint32_t(width) >> (8 * i));
        file[22 + i] = uint8_t(uint32_t(height) >> (8 * i));
    }
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

TEST(ImgctlBmp, RunLengthStreamsDecodeRunsAbsoluteBlocksAndDeltas) {
    struct Case {
        const char* name;
        uint16_t bitCount;
        uint32_t compression;
        int width, height;
        std::vector<uint8_t> stream;
        std::vector<std::vector<int>> rowsTopDown;
    };
    // Each stream lists bottom-up rows, while rowsTopDown lists the expected indices top row
    // first.
    const Case cases[] = {
        {"rle8",
         8,
         1,
         4,
         3,
         {3, 5, 1, 7, 0, 0,         // bottom row: run of 5s, then a 7
          0, 3, 1, 2, 3, 0, 0, 0,   // absolute 1 2 3 with padding; last pixel skipped
          0, 2, 2, 0, 2, 9, 0, 1},  // delta right by 2, run of 9s, end
         {{0, 0, 9, 9}, {1, 2, 3, 0}, {5, 5, 5, 7}}},
        {"rle4",
         4,
         2,
         5,
         2,
         {5, 0x12, 0, 0,  // alternating nibbles
          0, 3, 0x34, 0x50, 2, 0x66, 0, 1},
         {{3, 4, 5, 6, 6}, {1, 2, 1, 2, 1}}},
        {"rle8WithoutEndMarker", 8, 1, 2, 1, {2, 4}, {{4, 4}}},
        // The last run covers the row's padding, as ImageMagick writes it.
        {"rle8RunIntoRowPadding",
         8,
         1,
         3,
         2,
         {4, 6, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1},
         {{1, 2, 3}, {6, 6, 6}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".bmp");
        writeFile(path, rleBmp(c.bitCount, c.compression, c.width, c.height, c.stream));
        const int32_t handle = loadImage(path);
        ASSERT_NE(handle, 0) << DIBLastError();
        EXPECT_EQ(IsRLE(handle), -1);
        const auto image = pixelsOf(handle, dir);
        ASSERT_TRUE(image);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const auto want = paletteColour(uint32_t(c.rowsTopDown[size_t(y)][size_t(x)]));
                // Red and blue are enough to tell the palette entries used here apart.
                EXPECT_EQ(image->at(x, y)[0], want[0]) << x << "," << y;
                EXPECT_EQ(image->at(x, y)[2], want[2]) << x << "," << y;
            }
        DeleteDIB(handle);
    }
}

// --- JPEG --------------------------------------------------------------------

std::vector<uint8_t> withExifOrientation(std::vector<uint8_t> jpeg, int orientation) {
    // The EXIF block carries a single orientation entry whose value is the parameter.
    std::vector<uint8_t> exif = {
        'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
        8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, uint8_t(orientation),
        0,   0,   0,   0,    0,    0};
    // An APP1 marker whose big-endian length counts its own two bytes. The one-byte length holds
    // because the block is far under 254 bytes.
    std::vector<uint8_t> segment = {0xff, 0xe1, 0, uint8_t(exif.size() + 2)};
    segment.insert(segment.end(), exif.begin(), exif.end());
    // The segment goes right after the 2-byte start-of-image marker.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

TEST(ImgctlJpeg, ExifOrientationTurnsTheImageUpright) {
    // 32x16: red left half, blue right half.
    imgctl::Dib dib;
    imgctl::allocate(dib, 32, 16, 24);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = dib.row(y) + 3 * x;
            p[0] = x < 16 ? 0 : 255;
            p[2] = x < 16 ? 255 : 0;
        }
    std::vector<uint8_t> jpeg;
    std::string error;
    ASSERT_TRUE(imgctl::encodeJpeg(dib, 95, false, jpeg, error));

    struct Case {
        int orientation, width, height, redX, redY, blueX, blueY;
    } const cases[] = {
        {1, 32, 16, 4, 8, 28, 8}, {2, 32, 16, 28, 8, 4, 8},  // mirrored
        {3, 32, 16, 28, 8, 4, 8},                            // upside down
        {6, 16, 32, 8, 4, 8, 28},  // turned right: the left half ends on top
        {8, 16, 32, 8, 28, 8, 4},  // turned left
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string path = dir.file("o.jpg");
        writeFile(path, withExifOrientation(jpeg, c.orientation));
        const int32_t handle = loadImage(path);
        ASSERT_NE(handle, 0) << DIBLastError();
        const auto image = pixelsOf(handle, dir);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_GT(image->at(c.redX, c.redY)[0], 200);
        EXPECT_LT(image->at(c.redX, c.redY)[2], 60);
        EXPECT_GT(image->at(c.blueX, c.blueY)[2], 200);
        EXPECT_LT(image->at(c.blueX, c.blueY)[0], 60);
        DeleteDIB(handle);
    }
}

// Encodes a size x size JPEG filled with one CMYK value. The memory destination allocates the
// buffer with malloc, so it is released with free after the bytes are copied out.
std::vector<uint8_t> cmykJpeg(const uint8_t cmykInverted[4], int size) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = JDIMENSION(size);
    cinfo.image_height = JDIMENSION(size);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);  // writes the Adobe marker for CMYK
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(size) * 4);
    for (int x = 0; x < size; ++x)
        std::copy(cmykInverted, cmykInverted + 4, row.begin() + 4 * x);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + length);
    free(buffer);
    return out;
}

TEST(ImgctlJpeg, GrayscaleCmykAndProgressiveFilesLoad) {
    TempDir dir;
    // Adobe CMYK is stored inverted: red is C=0 M=Y=100% K=0.
    const uint8_t red[4] = {255, 0, 0, 255};
    const std::string cmyk = dir.file("cmyk.jpg");
    writeFile(cmyk, cmykJpeg(red, 16));
    int32_t handle = loadImage(cmyk);
    ASSERT_NE(handle, 0) << DIBLastError();
    auto image = pixelsOf(handle, dir);
    ASSERT_TRUE(image);
    // Channel 0 is red. A red CMYK input must load nearly pure red, which shows the inverted Adobe
    // values are undone.
    EXPECT_GT(image->at(8, 8)[0], 240);
    EXPECT_LT(image->at(8, 8)[1], 15);
    EXPECT_LT(image->at(8, 8)[2], 15);
    DeleteDIB(handle);

    imgctl::Dib gray;
    imgctl::allocate(gray, 16, 16, 8);
    gray.palette = imgctl::grayPalette();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            gray.row(y)[x] = uint8_t(x * 16);
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        std::vector<uint8_t> jpeg;
        std::string error;
        ASSERT_TRUE(imgctl::encodeJpeg(gray, 100, progressive, jpeg, error));
        const std::string path = dir.file("gray.jpg");
        writeFile(path, jpeg);
        handle = loadImage(path);
        ASSERT_NE(handle, 0) << DIBLastError();
        DIBInfo info{};
        ASSERT_EQ(GetDIBInfo(handle, &info), 1);
        // A grayscale JPEG loads as an 8-bit palette image, in both the baseline and progressive
        // case.
        EXPECT_EQ(info.bitCount, 8);
        image = pixelsOf(handle, dir);
        ASSERT_TRUE(image);
        EXPECT_NEAR(image->at(10, 5)[0], 160, 3);
        DeleteDIB(handle);
    }
}

// A photo re-encoded at quality 75 matches the libjpeg-turbo tools' own
// decode and encode, also at a size whose rows live in huge pages.
TEST(ImgctlJpeg, ReencodingMatchesDjpegAndCjpeg) {
    if (!haveTool("djpeg") || !haveTool("cjpeg"))
        GTEST_SKIP() << "libjpeg-turbo-progs is not installed";
    TempDir dir;
    struct Case {
        int width, height;
    } const cases[] = {{33, 17}, {1700, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<uint8_t> jpeg;
        std::string error;
        ASSERT_TRUE(imgctl::encodeJpeg(makePhoto(c.width, c.height), 90, false, jpeg, error));
        const std::string source = dir.file("source.jpg");
        writeFile(source, jpeg);
        const std::string ppm = dir.file("tools.ppm"), tools = dir.file("tools.jpg");
        ASSERT_TRUE(run({"djpeg", "-outfile", ppm, source}));
        ASSERT_TRUE(run({"cjpeg", "-quality", "75", "-outfile", tools, ppm}));
        const int32_t handle = loadImage(source);
        ASSERT_NE(handle, 0) << DIBLastError();
        const std::string ours = dir.file("ours.jpg");
        ASSERT_EQ(DIBtoJPG(ours.c_str(), handle, 75, 0), 1) << DIBLastError();
        DeleteDIB(handle);
        const auto ourSize = double(readFile(ours).size()),
                   toolSize = double(readFile(tools).size());
        // Our file must be within 1% of the size cjpeg writes, and decoding both files must give
        // identical pixels.
        EXPECT_NEAR(ourSize / toolSize, 1.0, 0.01);
        const int32_t ourHandle = loadImage(ours), toolHandle = loadImage(tools);
        ASSERT_NE(ourHandle, 0);
        ASSERT_NE(toolHandle, 0);
        const auto ourPixels = pixelsOf(ourHandle, dir), toolPixels = pixelsOf(toolHandle, dir);
        ASSERT_TRUE(ourPixels && toolPixels);
        EXPECT_EQ(maxDifference(*ourPixels, *toolPixels), 0);
        DeleteDIB(ourHandle);
        DeleteDIB(toolHandle);
    }
}

// Pixel buffers start zeroed and keep every byte writable, on either side of
// the size from which they are mapped in huge pages, through copies and moves.
TEST(ImgctlPixelBytes, ZeroedWritableCopiedAndMovedAtEverySize) {
    const size_t mib = size_t(1) << 20;
    // Sizes on either side of 4 MiB exercise both allocation paths. The odd sizes leave a final
    // page that is only partly used.
    for (size_t size : {size_t(1), 4 * mib - 1, 4 * mib, 4 * mib + 1, 37 * mib + 5}) {
        SCOPED_TRACE(size);
        imgctl::PixelBytes bytes(size);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), std::ptrdiff_t(size));
        bytes[0] = 1;
        bytes[size / 2] = 2;
        bytes[size - 1] = 3;
        imgctl::PixelBytes copy = bytes;
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), bytes.begin(), bytes.end()));
        imgctl::PixelBytes moved = std::move(copy);
        // A moved-from buffer is left empty.
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(moved[size - 1], 3);
        moved = imgctl::PixelBytes(3);
        EXPECT_EQ(moved.size(), 3u);
        // At size 1, indices 0, size / 2 and size - 1 are the same byte, so the last write (3) is
        // what remains.
        EXPECT_EQ(bytes[size / 2], size > 1 ? 2 : 3);
    }
}

// --- GIF ---------------------------------------------------------------------

// Writes a GIF whose first frame is given; a second frame must be ignored.
void writeGif(const std::string& path, int screenW, int screenH, int left, int top, int w, int h,
              bool interlace, int transparent, const std::function<uint8_t(int, int)>& index) {
    int err = 0;
    // Opening the file can fail, and the ASSERTs here return only from this helper. The caller's
    // later loadImage then fails on its own.
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    // The 4-colour map gives index 0 black, 1 red, 2 green and 3 blue.
    ASSERT_EQ(EGifPutScreenDesc(gif, screenW, screenH, 2, 0, map), GIF_OK);
    for (int frame = 0; frame < 2; ++frame) {
        // The graphic control extension is written only when a transparent index is wanted, before
        // each frame.
        if (transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.TransparentColor = transparent;
            GifByteType ext[4];
            const size_t len = EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext);
        }
        ASSERT_EQ(EGifPutImageDesc(gif, left, top, w, h, interlace, nullptr), GIF_OK);
        std::vector<int> order;
        // Interlaced GIF rows must be sent in pass order: every 8th row from 0, every 8th from 4,
        // every 4th from 2, then the odd rows. For h = 11 that is 0, 8, 4, 2, 6, 10, 1, 3, 5, 7,
        // 9.
        if (interlace) {
            for (int y = 0; y < h; y += 8)
                order.push_back(y);
            for (int y = 4; y < h; y += 8)
                order.push_back(y);
            for (int y = 2; y < h; y += 4)
                order.push_back(y);
            for (int y = 1; y < h; y += 2)
                order.push_back(y);
        } else {
            for (int y = 0; y < h; ++y)
                order.push_back(y);
        }
        for (int y : order) {
            std::vector<GifPixelType> line(static_cast<size_t>(w));
            for (int x = 0; x < w; ++x)
                line[size_t(x)] = frame == 0 ? index(x, y) : 3;
            ASSERT_EQ(EGifPutLine(gif, line.data(), w), GIF_OK);
        }
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &err);
}

TEST(ImgctlGif, FirstFrameWithTransparencyAndInterlace) {
    TempDir dir;
    const std::string framed = dir.file("framed.gif");
    // 3x2 frame at (1,1) on a 6x4 screen; index 0 is transparent.
    writeGif(framed, 6, 4, 1, 1, 3, 2, false, 0, [](int x, int) { return uint8_t(x); });
    int32_t handle = loadImage(framed);
    ASSERT_NE(handle, 0) << DIBLastError();
    auto image = pixelsOf(handle, dir);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 6);
    ASSERT_EQ(image->height, 4);
    // The frame covers screen columns 1..3, so screen pixel (2, 1) is frame column 1 (red) and (3,
    // 2) is frame column 2 (green).
    EXPECT_EQ(image->at(0, 0)[3], 0);    // outside the frame
    EXPECT_EQ(image->at(1, 1)[3], 0);    // transparent index
    EXPECT_EQ(image->at(2, 1)[0], 255);  // red, opaque
    EXPECT_EQ(image->at(2, 1)[3], 255);
    EXPECT_EQ(image->at(3, 2)[1], 255);  // green
    DeleteDIB(handle);

    const std::string interlaced = dir.file("interlaced.gif");
    writeGif(interlaced, 3, 11, 0, 0, 3, 11, true, -1, [](int, int y) { return uint8_t(y % 3); });
    handle = loadImage(interlaced);
    ASSERT_NE(handle, 0) << DIBLastError();
    DIBInfo info{};
    ASSERT_EQ(GetDIBInfo(handle, &info), 1);
    // With no transparency the GIF stays an 8-bit palette image.
    EXPECT_EQ(info.bitCount, 8);
    image = pixelsOf(handle, dir);
    ASSERT_TRUE(image);
    for (int y = 0; y < 11; ++y) {
        // Index y % 3 gives black, red and green in turn, which checks that the interlaced rows
        // land back in order.
        const int want = y % 3;
        EXPECT_EQ(image->at(1, y)[0], want == 1 ? 255 : 0) << y;
        EXPECT_EQ(image->at(1, y)[1], want == 2 ? 255 : 0) << y;
    }
    DeleteDIB(handle);
}

}  // namespace
