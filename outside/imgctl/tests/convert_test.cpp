// Conversion: the in-place operations and the three writers, checked by
// reading the outputs back with libpng, with our loader and with ImageMagick.
#include "bmp.h"
#include "imgctl.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace imgtest;

namespace {

// True when `pattern` appears as one contiguous run anywhere in `bytes`; an empty pattern matches
// at the start and so counts as found.
bool contains(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> pattern) {
    return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
}

// Reads the little-endian 32-bit word at offset `at`, so bytes 01 00 00 00 give 1; the caller must
// keep at + 3 inside the vector, since indexing is unchecked.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// DIBto8Bit converts the handle in place, so each dither setting starts from a fresh load and
// compares against that load's own pixels; the dithered result is allowed 3 dB less PSNR than the
// plain one.
TEST(ImgctlConvert, EightBitQuantisationKeepsAPhotoRecognisable) {
    TempDir dir;
    const imgctl::Dib photo = makePhoto(256, 192);
    for (int dither : {0, 1}) {
        SCOPED_TRACE(dither);
        const int32_t handle = loadThroughFile(photo, dir, "photo.bmp");
        ASSERT_NE(handle, 0);
        const auto before = pixelsOf(handle, dir);
        // A palette size of 0 is checked below only against the 256-entry ceiling; the error text
        // is printed if the conversion fails.
        ASSERT_EQ(DIBto8Bit(handle, 0, dither), 1) << DIBLastError();
        DIBInfo info{};
        ASSERT_EQ(GetDIBInfo(handle, &info), 1);
        EXPECT_EQ(info.bitCount, 8);
        EXPECT_LE(info.paletteSize, 256);
        const auto after = pixelsOf(handle, dir);
        ASSERT_TRUE(before && after);
        EXPECT_GT(psnr(*before, *after), dither ? 33.0 : 36.0);
        DeleteDIB(handle);
    }
}

// Every byte of the 7x5 24-bit image is 0x80, so one grey fills it and quantising must reproduce
// that exact value rather than something near it.
TEST(ImgctlConvert, SmallPalettesAndFlatImagesQuantise) {
    TempDir dir;
    imgctl::Dib flat;
    imgctl::allocate(flat, 7, 5, 24);
    std::fill(flat.bits.begin(), flat.bits.end(), 0x80);
    int32_t handle = loadThroughFile(flat, dir, "flat.bmp");
    ASSERT_EQ(DIBto8Bit(handle, 0, 0), 1);
    auto image = pixelsOf(handle, dir);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->at(3, 2)[0], 0x80);
    DeleteDIB(handle);

    handle = loadThroughFile(makePhoto(64, 64), dir, "photo.bmp");
    // With a limit of 16 the palette may hold at most 16 entries, whatever the photo's colour
    // count.
    ASSERT_EQ(DIBto8Bit(handle, 16, 0), 1);
    DIBInfo info{};
    GetDIBInfo(handle, &info);
    EXPECT_LE(info.paletteSize, 16);
    DeleteDIB(handle);
}

// At 67 pixels an 8-bit row is padded to 68 bytes in a BMP, so the odd width exercises row padding
// in both the compressor and the reader; IsRLE reports true as -1 and false as 0.
TEST(ImgctlConvert, Rle8RoundTripKeepsTheEightBitImage) {
    TempDir dir;
    const int32_t handle = loadThroughFile(makePhoto(67, 41), dir, "photo.bmp");  // odd sizes
    ASSERT_EQ(IsRLE(handle), 0);
    ASSERT_EQ(DIBto8Bit(handle, 0, 0), 1);
    const auto eightBit = pixelsOf(handle, dir);
    ASSERT_EQ(DIBtoRLE(handle), 1) << DIBLastError();
    EXPECT_EQ(IsRLE(handle), -1);

    const std::string rle = dir.file("rle.bmp");
    ASSERT_EQ(DIBtoBMP(rle.c_str(), handle), 1) << DIBLastError();
    const auto bytes = readFile(rle);
    // In the BMP headers, offset 30 is the compression field, 34 the image size and 10 the pixel
    // data offset; the size check means the compressed data runs exactly to the end of the file.
    EXPECT_EQ(le32(bytes, 30), 1u);  // BI_RLE8
    EXPECT_EQ(le32(bytes, 34), bytes.size() - le32(bytes, 10));

    const int32_t reloaded = loadImage(rle);
    ASSERT_NE(reloaded, 0) << DIBLastError();
    EXPECT_EQ(IsRLE(reloaded), -1);
    // Comparing the optional results also compares their pixels, so a missing image on either side
    // fails unless both are missing.
    EXPECT_EQ(pixelsOf(reloaded, dir), eightBit);
    if (haveImageMagick()) {
        const auto seen = readWithImageMagick(rle);
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen, *eightBit);
    }

    // Dropping the compression writes the same pixels uncompressed.
    ASSERT_EQ(RLEtoDIB(reloaded), 1);
    // After RLEtoDIB the handle is plain 8-bit again, and the written file's compression field
    // reads 0.
    EXPECT_EQ(IsRLE(reloaded), 0);
    const std::string plain = dir.file("plain.bmp");
    ASSERT_EQ(DIBtoBMP(plain.c_str(), reloaded), 1);
    EXPECT_EQ(le32(readFile(plain), 30), 0u);
    EXPECT_EQ(pixelsOf(reloaded, dir), eightBit);
    DeleteDIB(handle);
    DeleteDIB(reloaded);
}

// A 24-bit photo has no palette, so DIBtoRLE returns 0 and the handle stays uncompressed.
TEST(ImgctlConvert, RleIsOnlyForPaletteImages) {
    TempDir dir;
    const int32_t handle = loadThroughFile(makePhoto(8, 8), dir, "photo.bmp");
    EXPECT_EQ(DIBtoRLE(handle), 0);
    EXPECT_EQ(IsRLE(handle), 0);
    DeleteDIB(handle);
}

TEST(ImgctlConvert, ProgressiveAndInterlaceFlagsReachTheFiles) {
    TempDir dir;
    const int32_t handle = loadThroughFile(makePhoto(40, 30), dir, "photo.bmp");
    const std::string jpg = dir.file("out.jpg");
    const std::string png = dir.file("out.png");
    // The last argument of both writers is the same 0/1 switch: progressive for JPEG, Adam7
    // interlace for PNG.
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(DIBtoJPG(jpg.c_str(), handle, 75, flag), 1) << DIBLastError();
        const auto jpeg = readFile(jpg);
        EXPECT_EQ(contains(jpeg, {0xff, 0xc2}), flag == 1);  // SOF2: progressive
        EXPECT_EQ(contains(jpeg, {0xff, 0xc0}), flag == 0);  // SOF0: baseline
        ASSERT_EQ(DIBtoPNG(png.c_str(), handle, flag), 1) << DIBLastError();
        // Byte 28 is IHDR's last field: 8 signature bytes, 8 of chunk length and type, then 12
        // bytes of width, height, depth, colour type, compression and filter.
        EXPECT_EQ(readFile(png).at(28), flag);  // IHDR interlace method
    }
    DeleteDIB(handle);
}

TEST(ImgctlConvert, TransparencyKeptInPngAndBmpAndFlattenedOverWhiteInJpeg) {
    TempDir dir;
    imgctl::Dib rgba;
    imgctl::allocate(rgba, 16, 16, 32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Rows are stored blue, green, red, alpha, so p[2] is red and p[3] is alpha; columns 0
            // to 7 get alpha 0.
            uint8_t* p = rgba.row(y) + 4 * x;
            p[2] = 200;                       // red
            p[3] = uint8_t(x < 8 ? 0 : 255);  // left half fully transparent
        }
    const int32_t handle = loadThroughFile(rgba, dir, "rgba.bmp");
    ASSERT_NE(handle, 0);
    const auto source = pixelsOf(handle, dir);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->at(2, 2)[3], 0);
    EXPECT_EQ(source->at(12, 2)[3], 255);

    const std::string bmp = dir.file("out.bmp");
    ASSERT_EQ(DIBtoBMP(bmp.c_str(), handle), 1);
    const int32_t again = loadImage(bmp);
    // The 32-bit BMP must bring the alpha channel back unchanged.
    EXPECT_EQ(pixelsOf(again, dir), source);
    DeleteDIB(again);

    const std::string jpg = dir.file("out.jpg");
    ASSERT_EQ(DIBtoJPG(jpg.c_str(), handle, 90, 0), 1);
    const int32_t flat = loadImage(jpg);
    const auto flattened = pixelsOf(flat, dir);
    ASSERT_TRUE(flattened);
    // Channel 1 tells the two halves apart: near 255 means the transparent pixels were blended
    // onto white, near 0 means the opaque red kept no green.
    EXPECT_GT(flattened->at(2, 2)[1], 240);  // white where transparent
    EXPECT_LT(flattened->at(13, 2)[1], 20);  // red stays red
    DeleteDIB(flat);
    DeleteDIB(handle);
}

// ImageMagick must read every kind of output we write, with our pixels.
TEST(ImgctlConvert, ImageMagickReadsEveryOutput) {
    if (!haveImageMagick())
        GTEST_SKIP() << "ImageMagick is not installed";
    TempDir dir;
    // The alpha copy takes each photo pixel's three colour bytes and adds alpha x * 7, which rises
    // from 0 at the left edge to 252 at x = 36.
    imgctl::Dib rgba = makePhoto(37, 23);
    imgctl::Dib withAlpha;
    imgctl::allocate(withAlpha, 37, 23, 32);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            std::memcpy(withAlpha.row(y) + 4 * x, rgba.row(y) + 3 * x, 3);
            withAlpha.row(y)[4 * x + 3] = uint8_t(x * 7);
        }
    struct Case {
        const char* name;
        const imgctl::Dib* source;
        bool eightBit;
        bool rle;
        const char* format;  // bmp, png, jpg, pngi, jpgp
        double minPsnr;      // 0: exact; else against our own reading of the lossy file
    } const cases[] = {
        {"bmp24", &rgba, false, false, "bmp", 0},
        {"bmp8", &rgba, true, false, "bmp", 0},
        {"bmpRle8", &rgba, true, true, "bmp", 0},
        {"bmp32Alpha", &withAlpha, false, false, "bmp", 0},
        {"png24", &rgba, false, false, "png", 0},
        {"png8", &rgba, true, false, "png", 0},
        {"pngAlphaInterlaced", &withAlpha, false, false, "pngi", 0},
        {"jpg", &rgba, false, false, "jpg", 45},
        {"jpgProgressive", &rgba, false, false, "jpgp", 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t handle = loadThroughFile(*c.source, dir, "source.bmp");
        ASSERT_NE(handle, 0);
        if (c.eightBit) {
            ASSERT_EQ(DIBto8Bit(handle, 0, 0), 1);
        }
        if (c.rle) {
            ASSERT_EQ(DIBtoRLE(handle), 1);
        }
        // Taken after the optional 8-bit and RLE steps, so the expected pixels are those of the
        // handle as it will be written.
        auto expected = pixelsOf(handle, dir);
        ASSERT_TRUE(expected);
        const std::string format = c.format;
        // Only the first three letters name the extension, so "pngi" writes a .png file and "jpgp"
        // a .jpg.
        const std::string out = dir.file(std::string(c.name) + "." + format.substr(0, 3));
        int ok = 0;
        if (format == "bmp")
            ok = DIBtoBMP(out.c_str(), handle);
        else if (format.starts_with("png"))
            ok = DIBtoPNG(out.c_str(), handle, format == "pngi");
        else
            ok = DIBtoJPG(out.c_str(), handle, 92, format == "jpgp");
        ASSERT_EQ(ok, 1) << DIBLastError();
        const auto seen = readWithImageMagick(out);
        ASSERT_TRUE(seen);
        // For lossy output the expected image is replaced by our loader's reading of the written
        // file, so ImageMagick is compared with our decoder, not with the source.
        if (c.minPsnr > 0) {
            const int32_t lossy = loadImage(out);
            expected = pixelsOf(lossy, dir);
            DeleteDIB(lossy);
            ASSERT_TRUE(expected);
        }
        if (c.minPsnr == 0)
            EXPECT_TRUE(*seen == *expected);
        else
            EXPECT_GT(psnr(*seen, *expected), c.minPsnr);
        DeleteDIB(handle);
    }
}

TEST(ImgctlConvert, FailedWritesReportAndLeaveNothingBehind) {
    TempDir dir;
    const int32_t handle = loadThroughFile(makePhoto(8, 8), dir, "photo.bmp");
    const std::string existing = dir.file("keep.png");
    writeFile(existing, {'o', 'l', 'd'});
    fs::create_directory(dir.file("folder.png"));

    // Bad arguments fail before anything is written.
    EXPECT_EQ(DIBtoJPG(existing.c_str(), handle, 0, 0), 0);
    EXPECT_EQ(DIBtoJPG(existing.c_str(), handle, 101, 0), 0);
    EXPECT_EQ(DIBtoJPG(existing.c_str(), handle, 75, 2), 0);
    EXPECT_EQ(DIBtoPNG(existing.c_str(), handle, 2), 0);
    EXPECT_EQ(DIBto8Bit(handle, 1, 0), 0);
    EXPECT_EQ(DIBto8Bit(handle, 257, 0), 0);
    EXPECT_EQ(DIBto8Bit(handle, 0, 2), 0);
    EXPECT_EQ(readFile(existing), (std::vector<uint8_t>{'o', 'l', 'd'}));

    // The target cannot be replaced, or its folder does not exist.
    EXPECT_EQ(DIBtoPNG(dir.file("folder.png").c_str(), handle, 0), 0);
    EXPECT_STRNE(DIBLastError(), "");
    EXPECT_EQ(DIBtoBMP(dir.file("missing/out.bmp").c_str(), handle), 0);
    EXPECT_EQ(DIBtoPNG(nullptr, handle, 0), 0);
    // Exactly three entries must remain, so any temporary file from the failed writes would show
    // up as a fourth.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 3u);  // photo.bmp, keep.png, folder.png: no temporary left

    // A successful write replaces the earlier file.
    ASSERT_EQ(DIBtoPNG(existing.c_str(), handle, 0), 1);
    // readPngRgba accepting the file shows the three-byte placeholder was replaced by a real PNG.
    EXPECT_TRUE(readPngRgba(existing));
    DeleteDIB(handle);
}

TEST(ImgctlConvert, JapaneseFileNamesWork) {
    TempDir dir;
    // The names are UTF-8 strings; fs::u8path decodes them as UTF-8, so the existence check finds
    // the same file whatever the platform's narrow encoding is.
    const std::string source = dir.file("写真.bmp");
    writeFile(source, imgctl::encodeBmp(makePhoto(9, 9)));
    const int32_t handle = loadImage(source);
    ASSERT_NE(handle, 0) << DIBLastError();
    EXPECT_EQ(DIBtoPNG(dir.file("写真.png").c_str(), handle, 0), 1);
    EXPECT_TRUE(fs::exists(fs::u8path(dir.file("写真.png"))));
    DeleteDIB(handle);
}

}  // namespace
