// Files with a flaw that other readers such as ImageMagick get past: each
// is built from a sound file by byte surgery, must load with the sound
// file's pixels and must probe as an image. Beside them, damage that loses
// pixels, which must still be refused.
#include "imgctl.h"
#include "jpeg.h"
#include "png_codec.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstring>

using namespace imgtest;

namespace {

using Bytes = std::vector<uint8_t>;

void putBe32(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes chunk;
    putBe32(chunk, uint32_t(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, chunk.data() + 4, uInt(chunk.size() - 4));
    putBe32(chunk, uint32_t(crc));
    return chunk;
}

Bytes zlibOf(const Bytes& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

constexpr int kSide = 16;

// Filter byte 0 and one gray sample per pixel, for a kSide x kSide image.
Bytes grayRows(int rows = kSide) {
    Bytes raw;
    for (int y = 0; y < rows; ++y) {
        raw.push_back(0);
        for (int x = 0; x < kSide; ++x)
            raw.push_back(uint8_t(x * 15 + y));
    }
    return raw;
}

// A gray PNG with `before` between IHDR and IDAT and `idat` as its data.
Bytes grayPng(const Bytes& idat, const Bytes& before = {}) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    putBe32(ihdr, kSide);
    putBe32(ihdr, kSide);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    for (const Bytes& part :
         {pngChunk("IHDR", ihdr), before, pngChunk("IDAT", idat), pngChunk("IEND", {})})
        png.insert(png.end(), part.begin(), part.end());
    return png;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes that deflate cannot shrink, so a compressed chunk stays long enough
// for libpng to look into its stream (it skips iCCP chunks under 92 bytes).
Bytes noise(size_t size) {
    Bytes out(size);
    uint32_t state = 20261216;
    for (uint8_t& b : out) {
        state = state * 1103515245 + 12345;
        b = uint8_t(state >> 16);
    }
    return out;
}

// An iCCP chunk whose zlib header declares a 64 KiB window: libpng stops at
// it with "invalid window size".
Bytes iccpWithBadWindow() {
    Bytes stream = zlibOf(noise(300));
    stream[0] = 0x88;  // CINFO 8, deflate
    stream[1] = 0x1c;  // header check: 0x881c is a multiple of 31
    return pngChunk("iCCP", concat({'I', 'C', 'C', 0, 0}, stream));
}

// An iCCP chunk that inflates to something other than a profile.
Bytes iccpWithGarbageProfile() {
    return pngChunk("iCCP", concat({'s', 'R', 'G', 'B', 0, 0}, zlibOf(noise(300))));
}

// The zlib stream of the rows, then a million zero bytes more, all in one
// stream; built from identical fully flushed segments, so it costs nothing
// to make but would take libpng a gigabyte of inflating to check.
Bytes rowsThenInflateBomb() {
    z_stream z{};
    deflateInit(&z, 9);
    auto run = [&](Bytes input, int flush) {
        Bytes out(deflateBound(&z, uLong(input.size())) + 64);
        z.next_in = input.data();
        z.avail_in = uInt(input.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    Bytes stream = run(grayRows(), Z_FULL_FLUSH);
    const Bytes zeros = run(Bytes(1 << 20, 0), Z_FULL_FLUSH);
    for (int i = 0; i < 1000; ++i)
        stream.insert(stream.end(), zeros.begin(), zeros.end());
    stream = concat(stream, run({}, Z_FINISH));
    deflateEnd(&z);
    return stream;
}

struct Case {
    const char* name;
    Bytes bytes;
};

// Loads each case and the sound file, and compares their pixels.
void expectLoadsLike(const Bytes& sound, const std::vector<Case>& cases) {
    TempDir dir;
    const std::string soundPath = dir.file("sound");
    writeFile(soundPath, sound);
    const int32_t reference = ToDIB(soundPath.c_str());
    ASSERT_NE(reference, 0) << DIBLastError();
    const auto want = pixelsOf(reference, dir);
    DeleteDIB(reference);
    ASSERT_TRUE(want);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("flawed");
        writeFile(path, c.bytes);
        EXPECT_EQ(IsImageFile(path.c_str()), 1) << DIBLastError();
        const int32_t handle = ToDIB(path.c_str());
        ASSERT_NE(handle, 0) << DIBLastError();
        const auto got = pixelsOf(handle, dir);
        DeleteDIB(handle);
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got == *want);
    }
}

void expectRefused(const std::vector<Case>& cases) {
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged");
        writeFile(path, c.bytes);
        EXPECT_EQ(ToDIB(path.c_str()), 0);
        EXPECT_STRNE(DIBLastError(), "");
    }
}

// --- PNG: libpng's benign errors ---------------------------------------------

// libpng reports every iCCP it rejects, the known incorrect sRGB profile
// among them, as the same benign error; the two iCCP cases stand for them.
TEST(ImgctlFlawedPng, BrokenOptionalDataIsSkipped) {
    const Bytes rows = zlibOf(grayRows());
    Bytes badTextCrc = pngChunk("tEXt", {'k', 0, 'v'});
    badTextCrc.back() ^= 1;
    expectLoadsLike(grayPng(rows),
                    {
                        {"iCCP with an invalid window size", grayPng(rows, iccpWithBadWindow())},
                        {"iCCP that is no profile", grayPng(rows, iccpWithGarbageProfile())},
                        {"junk after the zlib stream in IDAT", grayPng(concat(rows, {1, 2, 3, 4}))},
                        {"a row more than the image in IDAT", grayPng(zlibOf(grayRows(kSide + 1)))},
                        {"ancillary chunk with a wrong CRC", grayPng(rows, badTextCrc)},
                    });
}

TEST(ImgctlFlawedPng, DamageToTheImageStaysFatal) {
    const Bytes rows = zlibOf(grayRows());
    Bytes badIdatCrc = grayPng(rows);
    badIdatCrc[8 + 25 + 8 + rows.size()] ^= 1;  // signature, IHDR, IDAT head and data
    expectRefused({
        {"IDAT with a wrong CRC", badIdatCrc},
        {"rows missing from IDAT", grayPng(zlibOf(grayRows(kSide - 1)))},
        {"IDAT cut inside the zlib stream", grayPng(Bytes(rows.begin(), rows.end() - 20))},
        {"a gigabyte of zeros after the image", grayPng(rowsThenInflateBomb())},
    });
}

// --- JPEG: a missing end marker, broken optional segments -------------------

Bytes jpegOf(bool progressive) {
    Bytes jpeg;
    std::string error;
    EXPECT_TRUE(imgctl::encodeJpeg(makePhoto(40, 24), 85, progressive, jpeg, error)) << error;
    return jpeg;
}

// Arithmetic coding: libjpeg's decoder pads a short scan without warning.
Bytes arithmeticJpegOf(bool progressive) {
    const imgctl::Dib photo = makePhoto(40, 24);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = JDIMENSION(photo.width);
    cinfo.image_height = JDIMENSION(photo.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.arith_code = TRUE;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(photo.row(int32_t(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + length);
    free(buffer);
    return out;
}

// Offsets of the markers `code`; entropy data never holds 0xFF followed by
// a marker code other than the restart markers.
std::vector<size_t> markers(const Bytes& jpeg, uint8_t code) {
    std::vector<size_t> found;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == code)
            found.push_back(i);
    return found;
}

Bytes head(const Bytes& bytes, size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + long(size));
}

Bytes insertAt(Bytes bytes, size_t at, const Bytes& more) {
    bytes.insert(bytes.begin() + long(at), more.begin(), more.end());
    return bytes;
}

Bytes withoutEnd(const Bytes& jpeg, size_t dropped) {
    return Bytes(jpeg.begin(), jpeg.end() - long(dropped));
}

// An EXIF segment with a turned orientation, sized `declared` bytes.
Bytes exifSegment(uint16_t declared, bool brokenIfd) {
    Bytes exif = {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                  0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, 6,  0, 0, 0, 0, 0, 0};
    if (brokenIfd)
        exif[13] = 0xf0;  // first directory far past the segment
    Bytes segment = {0xff, 0xe1, uint8_t(declared >> 8), uint8_t(declared)};
    return concat(segment, exif);
}

TEST(ImgctlFlawedJpeg, WholeScansLoadWithoutEndMarkerOrWithBrokenSegments) {
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const Bytes jpeg = jpegOf(progressive);
        const auto frames = markers(jpeg, progressive ? 0xc2 : 0xc0);
        ASSERT_EQ(frames.size(), 1u);
        const size_t sof = frames[0];
        ASSERT_EQ(jpeg[jpeg.size() - 1], 0xd9);
        expectLoadsLike(
            jpeg,
            {
                {"no end marker", withoutEnd(jpeg, 2)},
                {"end marker cut in half", withoutEnd(jpeg, 1)},
                {"EXIF segment shorter than its data", insertAt(jpeg, 2, exifSegment(12, false))},
                {"EXIF segment of length 0", insertAt(jpeg, 2, exifSegment(0, false))},
                {"EXIF directory past the segment", insertAt(jpeg, 2, exifSegment(34, true))},
                {"junk bytes before the frame header", insertAt(jpeg, sof, {'j', 'u', 'n', 'k'})},
                {"stuffed FF 00 before the frame header", insertAt(jpeg, sof, {0xff, 0x00})},
                {"comment length 1", insertAt(jpeg, sof, {0xff, 0xfe, 0x00, 0x01})},
                {"junk after the end marker", concat(jpeg, {'t', 'a', 'i', 'l'})},
            });
    }
}

TEST(ImgctlFlawedJpeg, ScanDataCutShortIsRefused) {
    const Bytes baseline = jpegOf(false);
    const Bytes progressive = jpegOf(true);
    const auto scans = markers(progressive, 0xda);
    ASSERT_GT(scans.size(), 2u);
    expectRefused({
        {"baseline cut in its scan", withoutEnd(baseline, 60)},
        {"baseline cut 8 bytes before the end marker", withoutEnd(baseline, 10)},
        {"progressive cut before its second scan", head(progressive, scans[1])},
        {"progressive cut before its last scan", head(progressive, scans.back())},
        {"progressive cut inside its last scan", withoutEnd(progressive, 12)},
        {"arithmetic-coded cut in its scan", withoutEnd(arithmeticJpegOf(false), 40)},
        {"arithmetic-coded progressive cut in its last scan",
         withoutEnd(arithmeticJpegOf(true), 40)},
    });
}

// --- GIF: no colour table at all ---------------------------------------------

// A GIF of width x 1 with neither colour table, its LZW data written as a
// clear code before every index so the code width never grows.
Bytes gifWithoutColourTable(const Bytes& indices) {
    const int minCode = 8, clear = 1 << minCode, end = clear + 1, width = minCode + 1;
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', uint8_t(indices.size()), 0, 1, 0, 0, 0, 0};
    gif = concat(gif, {0x2c, 0, 0, 0, 0, uint8_t(indices.size()), 0, 1, 0, 0, uint8_t(minCode)});
    std::vector<int> codes;
    for (uint8_t i : indices)
        codes.insert(codes.end(), {clear, i});
    codes.push_back(end);
    Bytes data;
    uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
        bits |= uint32_t(code) << count;
        for (count += width; count >= 8; count -= 8, bits >>= 8)
            data.push_back(uint8_t(bits));
    }
    if (count > 0)
        data.push_back(uint8_t(bits));
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        gif.push_back(uint8_t(n));
        gif.insert(gif.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    return concat(gif, {0, 0x3b});
}

TEST(ImgctlFlawedGif, NoColourTableReadsIndexesAsGrayLevels) {
    TempDir dir;
    const std::string path = dir.file("no-table.gif");
    writeFile(path, gifWithoutColourTable({0, 1, 128, 200, 255}));
    EXPECT_EQ(IsImageFile(path.c_str()), 1) << DIBLastError();
    const int32_t handle = ToDIB(path.c_str());
    ASSERT_NE(handle, 0) << DIBLastError();
    DIBInfo info{};
    ASSERT_EQ(GetDIBInfo(handle, &info), 1);
    EXPECT_EQ(info.bitCount, 8);
    const auto image = pixelsOf(handle, dir);
    DeleteDIB(handle);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 5);
    int x = 0;
    for (int level : {0, 1, 128, 200, 255}) {
        EXPECT_EQ(image->at(x, 0)[0], level) << x;
        EXPECT_EQ(image->at(x, 0)[1], level) << x;
        EXPECT_EQ(image->at(x, 0)[2], level) << x;
        ++x;
    }
}

}  // namespace
