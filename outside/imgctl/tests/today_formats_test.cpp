// WebP, TIFF, HEIF and AVIF reading, checked against files the formats'
// reference encoders write and the pixels their reference decoders give.
#include "imgctl.h"
#include "pixel_bytes.h"
#include "png_codec.h"
#include "test_images.h"
#include "webp_codec.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <functional>

using namespace imgtest;

namespace {

// An image turned the way EXIF orientation 6 asks: a quarter turn clockwise.
Rgba turnedClockwise(const Rgba& in) {
    Rgba out;
    out.width = in.height;
    out.height = in.width;
    out.pixels.resize(in.pixels.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(out.pixels.data() + (size_t(y) * out.width + x) * 4,
                        in.at(y, in.height - 1 - x), 4);
    return out;
}

// Sources every encoder reads: a photo-like picture, the same with an
// alpha ramp from clear to opaque, and the photo with 16-bit samples.
class Sources {
public:
    Sources() {
        std::string error;
        const imgctl::Dib photo = makePhoto(40, 28);
        // The encoder appends to what the vector holds.
        auto write = [&](const imgctl::Dib& dib, const std::string& name) {
            std::vector<uint8_t> bytes;
            imgctl::encodePng(dib, false, bytes, error);
            writeFile(path(name), bytes);
        };
        write(photo, "photo.png");
        imgctl::Dib alpha;
        imgctl::allocate(alpha, photo.width, photo.height, 32);
        for (int y = 0; y < photo.height; ++y)
            for (int x = 0; x < photo.width; ++x) {
                std::memcpy(alpha.row(y) + x * 4, photo.row(y) + x * 3, 3);
                alpha.row(y)[x * 4 + 3] = uint8_t(x * 255 / (photo.width - 1));
            }
        write(alpha, "alpha.png");
        // The same colours multiplied by their alpha, as premultiplying
        // writers store them.
        for (int y = 0; y < alpha.height; ++y)
            for (int x = 0; x < alpha.width; ++x) {
                uint8_t* p = alpha.row(y) + x * 4;
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t((p[c] * p[3] + 127) / 255);
            }
        write(alpha, "alpha-premultiplied.png");
        if (haveImageMagick())
            run({"convert", path("photo.png"), "PNG48:" + path("photo16.png")});
    }
    std::string path(const std::string& name) const { return dir.file(name); }
    TempDir dir;
};

struct Case {
    std::string name;
    std::vector<std::string> tools;  // needed to make and to decode the file
    // Makes the file from the sources; {src} and {out} are filled in.
    std::vector<std::vector<std::string>> make;
    std::string source;
    int tolerance;
    int orientation = 1;  // 6: the file says it stands turned a quarter clockwise
    // Lossless files whose reference decoder turns them its own way are
    // checked against the source picture instead.
    bool againstSource = false;
    // The reference decoder hands premultiplied colours on as stored: the
    // straight ones are worked out from them here.
    bool referencePremultiplied = false;
};

Rgba unpremultiplied(Rgba image) {
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        const int a = image.pixels[i + 3];
        for (int c = 0; c < 3; ++c)
            image.pixels[i + c] =
                a == 0 ? 0 : uint8_t(std::min(255, (image.pixels[i + c] * 255 + a / 2) / a));
    }
    return image;
}

std::vector<std::string> fill(std::vector<std::string> args, const std::string& src,
                              const std::string& out) {
    for (auto& a : args) {
        if (a == "{src}")
            a = src;
        else if (const size_t at = a.find("{out}"); at != std::string::npos)
            a.replace(at, 5, out);
    }
    return args;
}

// Reference pixels: the reference decoder's PNG of the same file.
using Reference = std::function<std::optional<Rgba>(const std::string& file, const TempDir& dir)>;

void checkFormat(const std::vector<Case>& cases, const std::vector<std::string>& referenceTools,
                 const Reference& reference) {
    Sources sources;
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> missing;
        for (const auto& tool : c.tools)
            if (!haveTool(tool))
                missing.push_back(tool);
        for (const auto& tool : referenceTools)
            if (!haveTool(tool))
                missing.push_back(tool);
        if (!missing.empty()) {
            skipped += c.name + " (no " + missing.front() + ") ";
            continue;
        }
        // Named without the format's extension: content decides.
        const std::string file = sources.path(c.name + ".bin");
        const std::string plain = sources.path(c.name + "-plain.bin");
        for (const auto& step : c.make)
            ASSERT_TRUE(run(fill(step, sources.path(c.source), file))) << step.front();
        const int32_t handle = loadImage(file);
        ASSERT_NE(handle, 0) << DIBLastError();
        const std::optional<Rgba> ours = pixelsOf(handle, sources.dir);
        DeleteDIB(handle);
        ASSERT_TRUE(ours);
        std::optional<Rgba> expected =
            c.againstSource ? readPngRgba(sources.path(c.source)) : reference(file, sources.dir);
        ASSERT_TRUE(expected) << "reference decoder failed";
        if (c.orientation == 6)
            expected = turnedClockwise(*expected);
        if (c.referencePremultiplied)
            expected = unpremultiplied(*expected);
        EXPECT_LE(maxDifference(onWhite(*ours), onWhite(*expected)), c.tolerance);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "tools missing for: " << skipped;
}

std::optional<Rgba> viaPng(const std::vector<std::string>& decode, const std::string& file,
                           const TempDir& dir) {
    const std::string png = dir.file("reference.png");
    std::remove(png.c_str());
    if (!run(fill(decode, file, png)))
        return std::nullopt;
    return readPngRgba(png);
}

// A bare TIFF header whose first directory holds orientation 6, as WebP
// keeps its EXIF chunk.
std::vector<uint8_t> exifTurnedClockwise() {
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
            0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
}

}  // namespace

TEST(ImgctlWebp, DecodesAsDwebpDoes) {
    TempDir exifDir;
    const std::string exif = exifDir.file("exif.bin");
    writeFile(exif, exifTurnedClockwise());
    const std::vector<Case> cases = {
        {"lossy",
         {"cwebp"},
         {{"cwebp", "-quiet", "-q", "80", "{src}", "-o", "{out}"}},
         "photo.png",
         0},
        {"lossless",
         {"cwebp"},
         {{"cwebp", "-quiet", "-lossless", "{src}", "-o", "{out}"}},
         "photo.png",
         0},
        {"lossy-alpha",
         {"cwebp"},
         {{"cwebp", "-quiet", "-q", "70", "{src}", "-o", "{out}"}},
         "alpha.png",
         0},
        {"lossless-alpha",
         {"cwebp"},
         {{"cwebp", "-quiet", "-lossless", "{src}", "-o", "{out}"}},
         "alpha.png",
         0},
        {"exif-turned",
         {"cwebp", "webpmux"},
         {{"cwebp", "-quiet", "-q", "90", "{src}", "-o", "{out}.tmp"},
          {"webpmux", "-set", "exif", exif, "{out}.tmp", "-o", "{out}"}},
         "photo.png",
         0,
         6},
    };
    checkFormat(cases, {"dwebp"}, [](const std::string& file, const TempDir& dir) {
        return viaPng({"dwebp", "-quiet", "{src}", "-o", "{out}"}, file, dir);
    });
}

TEST(ImgctlWebp, AnimationGivesItsFirstFrame) {
    if (!haveTool("img2webp") || !haveImageMagick())
        GTEST_SKIP() << "img2webp or ImageMagick is not installed";
    Sources sources;
    const std::string second = sources.path("second.png");
    ASSERT_TRUE(run({"convert", sources.path("photo.png"), "-negate", second}));
    const std::string file = sources.path("anim.webp");
    ASSERT_TRUE(run({"img2webp", "-loop", "0", "-lossless", sources.path("alpha.png"), "-d", "100",
                     second, "-o", file}));
    const int32_t handle = loadImage(file);
    ASSERT_NE(handle, 0) << DIBLastError();
    const std::optional<Rgba> ours = pixelsOf(handle, sources.dir);
    DeleteDIB(handle);
    const std::optional<Rgba> first = readPngRgba(sources.path("alpha.png"));
    ASSERT_TRUE(ours && first);
    EXPECT_LE(maxDifference(onWhite(*ours), onWhite(*first)), 0);
}

uint32_t le24(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16;
}

// The first frame of an animation as the tools show it: webpmux takes the
// frame out as a still file, dwebp decodes that, and the pixels go where
// the frame header puts them on a transparent canvas of the declared size.
std::optional<Rgba> firstFrameByTheTools(const std::string& file, const TempDir& dir) {
    const std::vector<uint8_t> bytes = readFile(file);
    if (bytes.size() < 30 || std::memcmp(bytes.data() + 12, "VP8X", 4) != 0)
        return std::nullopt;
    Rgba canvas;
    canvas.width = int(le24(bytes, 24)) + 1;
    canvas.height = int(le24(bytes, 27)) + 1;
    canvas.pixels.assign(size_t(canvas.width) * size_t(canvas.height) * 4, 0);
    const auto anmf = std::search(bytes.begin(), bytes.end(), "ANMF", "ANMF" + 4);
    if (anmf + 14 > bytes.end())
        return std::nullopt;
    const size_t at = size_t(anmf - bytes.begin()) + 8;
    const int left = int(le24(bytes, at)) * 2, top = int(le24(bytes, at + 3)) * 2;
    const std::string still = dir.file("frame1.webp");
    if (!run({"webpmux", "-get", "frame", "1", file, "-o", still}))
        return std::nullopt;
    const std::optional<Rgba> frame =
        viaPng({"dwebp", "-quiet", "{src}", "-o", "{out}"}, still, dir);
    if (!frame || left + frame->width > canvas.width || top + frame->height > canvas.height)
        return std::nullopt;
    for (int y = 0; y < frame->height; ++y)
        std::memcpy(canvas.pixels.data() + (size_t(top + y) * canvas.width + left) * 4,
                    frame->at(0, y), size_t(frame->width) * 4);
    return canvas;
}

// A first frame smaller than the canvas or away from its corner, blended or
// not, under any background colour, lies on a transparent canvas.
TEST(ImgctlWebp, FirstFrameLiesWhereItsHeaderPutsIt) {
    for (const char* tool : {"cwebp", "webpmux", "img2webp", "dwebp"})
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    Sources sources;
    const std::string photo = sources.path("photo.webp"), lossy = sources.path("lossy.webp"),
                      lossless = sources.path("lossless.webp");
    ASSERT_TRUE(run({"cwebp", "-quiet", "-q", "80", sources.path("photo.png"), "-o", photo}));
    ASSERT_TRUE(run({"cwebp", "-quiet", "-q", "70", sources.path("alpha.png"), "-o", lossy}));
    ASSERT_TRUE(run({"cwebp", "-quiet", "-lossless", sources.path("alpha.png"), "-o", lossless}));
    const std::string out = sources.path("anim.webp");
    const std::vector<std::vector<std::string>> makers = {
        {"img2webp", "-loop", "0", "-lossy", sources.path("alpha.png"), "-d", "100",
         sources.path("photo.png"), "-o", out},
        {"webpmux", "-frame", lossy, "+100+10+6+0+b", "-frame", photo, "+100", "-loop", "0", "-o",
         out},
        {"webpmux", "-frame", lossless, "+100+10+6+1-b", "-frame", photo, "+100", "-bgcolor",
         "255,200,40,10", "-loop", "0", "-o", out},
        {"webpmux", "-frame", photo, "+100", "-frame", lossless, "+100+12+8", "-loop", "0", "-o",
         out},
    };
    for (const auto& make : makers) {
        SCOPED_TRACE(make[2] + " " + make[3]);
        ASSERT_TRUE(run(make));
        const std::optional<Rgba> expected = firstFrameByTheTools(out, sources.dir);
        ASSERT_TRUE(expected);
        const int32_t handle = loadImage(out);
        ASSERT_NE(handle, 0) << DIBLastError();
        const std::optional<Rgba> ours = pixelsOf(handle, sources.dir);
        DeleteDIB(handle);
        ASSERT_TRUE(ours);
        EXPECT_EQ(maxDifference(*ours, *expected), 0);
    }
}

TEST(ImgctlTiff, DecodesAsTiff2rgbaDoes) {
    const std::vector<std::string> magick = {"convert"};
    auto im = [](std::vector<std::string> options) {
        std::vector<std::string> args = {"convert", "{src}"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("TIFF:{out}");
        return args;
    };
    const std::vector<Case> cases = {
        {"rgb-none", magick, {im({"-compress", "None"})}, "photo.png", 0},
        {"rgb-lzw", magick, {im({"-compress", "LZW"})}, "photo.png", 0},
        {"rgb-deflate", magick, {im({"-compress", "Zip"})}, "photo.png", 0},
        {"rgb-packbits", magick, {im({"-compress", "RLE"})}, "photo.png", 0},
        {"rgb-jpeg", magick, {im({"-compress", "JPEG", "-quality", "85"})}, "photo.png", 0},
        {"rgb-16bit", magick, {im({"-depth", "16", "-compress", "LZW"})}, "photo16.png", 0},
        {"grey", magick, {im({"-colorspace", "Gray", "-compress", "LZW"})}, "photo.png", 0},
        {"palette", magick, {im({"-type", "Palette", "-compress", "LZW"})}, "photo.png", 0},
        {"cmyk", magick, {im({"-colorspace", "CMYK", "-compress", "LZW"})}, "photo.png", 0},
        {"alpha", magick, {im({"-compress", "Zip"})}, "alpha.png", 1},
        {"tiled",
         {"convert", "tiffcp"},
         {im({"-compress", "None"}),
          {"tiffcp", "-t", "-w", "16", "-l", "16", "{out}", "{out}.t"},
          {"mv", "{out}.t", "{out}"}},
         "photo.png",
         0},
        {"two-pages",
         magick,
         {{"convert", "{src}", "(", "{src}", "-negate", ")", "-compress", "LZW", "TIFF:{out}"}},
         "photo.png",
         0},
        {"orientation-6",
         {"convert", "tiffset"},
         {im({"-compress", "LZW"}), {"tiffset", "-s", "274", "6", "{out}"}},
         "photo.png",
         0,
         6,
         true},
    };
    // tiff2rgba's first page, read back through ImageMagick's plain RGBA path.
    checkFormat(cases, {"tiff2rgba"}, [](const std::string& file, const TempDir& dir) {
        const std::string rgba = dir.file("reference.tif");
        std::optional<Rgba> none;
        if (!run({"tiff2rgba", "-c", "none", file, rgba}))
            return none;
        return readWithImageMagick(rgba);
    });
}

TEST(ImgctlHeif, DecodesAsHeifConvertDoes) {
    const std::vector<Case> cases = {
        {"lossy", {"heif-enc"}, {{"heif-enc", "-q", "80", "{src}", "-o", "{out}"}}, "photo.png", 1},
        {"alpha", {"heif-enc"}, {{"heif-enc", "-q", "90", "{src}", "-o", "{out}"}}, "alpha.png", 2},
        {"10-bit",
         {"heif-enc", "convert"},
         {{"heif-enc", "-b", "10", "-q", "80", "{src}", "-o", "{out}"}},
         "photo16.png",
         1},
        {"premultiplied",
         {"heif-enc"},
         {{"heif-enc", "--premultiplied-alpha", "-q", "90", "{src}", "-o", "{out}"}},
         "alpha-premultiplied.png",
         2,
         1,
         false,
         true},
    };
    // heif-enc wraps each picture in a grid of one tile; grids of several
    // tiles are in heif_grid_test.cpp.
    checkFormat(cases, {"heif-convert"}, [](const std::string& file, const TempDir& dir) {
        // heif-convert picks its writer by the name it writes to.
        const std::string named = dir.file("reference-in.heic");
        std::filesystem::copy_file(file, named, std::filesystem::copy_options::overwrite_existing);
        return viaPng({"heif-convert", "{src}", "{out}"}, named, dir);
    });
}

TEST(ImgctlAvif, DecodesAsAvifdecDoes) {
    const std::vector<Case> cases = {
        {"lossy", {"avifenc"}, {{"avifenc", "-s", "10", "{src}", "{out}"}}, "photo.png", 0},
        {"lossless",
         {"avifenc"},
         {{"avifenc", "-s", "10", "-l", "{src}", "{out}"}},
         "photo.png",
         0},
        {"alpha", {"avifenc"}, {{"avifenc", "-s", "10", "{src}", "{out}"}}, "alpha.png", 1},
        {"premultiplied",
         {"avifenc"},
         {{"avifenc", "-s", "10", "--premultiply", "{src}", "{out}"}},
         "alpha.png",
         1},
        {"10-bit",
         {"avifenc"},
         {{"avifenc", "-s", "10", "-d", "10", "{src}", "{out}"}},
         "photo.png",
         1},
        {"12-bit",
         {"avifenc"},
         {{"avifenc", "-s", "10", "-d", "12", "{src}", "{out}"}},
         "photo.png",
         1},
        // avifdec writes the stored pixels; irot 3 is three anticlockwise
        // quarter turns, one clockwise.
        {"irot",
         {"avifenc"},
         {{"avifenc", "-s", "10", "--irot", "3", "{src}", "{out}"}},
         "photo.png",
         0,
         6},
    };
    checkFormat(cases, {"avifdec"}, [](const std::string& file, const TempDir& dir) {
        return viaPng({"avifdec", "-d", "8", "{src}", "{out}"}, file, dir);
    });
}

namespace {

struct MadeFile {
    std::string format;
    std::vector<uint8_t> bytes;
};

// One small valid file per format, from the reference encoders found.
std::vector<MadeFile> madeFiles(const Sources& sources, std::string& skipped) {
    const std::string src = sources.path("alpha.png");
    const std::vector<std::pair<std::string, std::vector<std::string>>> makers = {
        {"webp", {"cwebp", "-quiet", "-lossless", src, "-o", "{out}"}},
        {"tiff", {"convert", src, "-compress", "LZW", "TIFF:{out}"}},
        {"heif", {"heif-enc", "-q", "80", src, "-o", "{out}"}},
        {"avif", {"avifenc", "-s", "10", src, "{out}"}},
    };
    std::vector<MadeFile> files;
    for (const auto& [format, make] : makers) {
        const std::string out = sources.path("valid-" + format);
        if (!haveTool(make.front())) {
            skipped += format + " ";
            continue;
        }
        EXPECT_TRUE(run(fill(make, src, out))) << format;
        files.push_back({format, readFile(out)});
    }
    return files;
}

// Loads bytes written to a file; a refusal must name the file.
int32_t loadBytes(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    writeFile(path, bytes);
    IsImageFile(path.c_str());  // must answer, whatever it answers
    const int32_t handle = ToDIB(path.c_str());
    if (handle == 0) {
        EXPECT_NE(std::string(DIBLastError()).find(path), std::string::npos) << DIBLastError();
    }
    return handle;
}

void setBe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

constexpr uint32_t kWebpGiantSide = 60000;

// The same picture declaring 100,000 x 100,000 pixels (WebP: 60,000).
std::vector<uint8_t> giant(const MadeFile& file, const TempDir& dir) {
    std::vector<uint8_t> bytes = file.bytes;
    if (file.format == "webp") {
        // An extended header of an animation whose canvas is the giant
        // size (the animation decoder allocates the canvas first), before
        // the original bitstream. libwebp itself refuses canvases of 2^32
        // pixels and more, so this one stays below that.
        const uint32_t side = kWebpGiantSide - 1;
        std::vector<uint8_t> vp8x = {'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0, 0, 0};
        for (int i = 0; i < 2; ++i)
            for (int b = 0; b < 3; ++b)
                vp8x.push_back(uint8_t(side >> (8 * b)));
        bytes.insert(bytes.begin() + 12, vp8x.begin(), vp8x.end());
        const uint32_t riff = uint32_t(bytes.size() - 8);
        for (int b = 0; b < 4; ++b)
            bytes[4 + size_t(b)] = uint8_t(riff >> (8 * b));
    } else if (file.format == "tiff") {
        // One strip for the whole image, so the strip table stays valid
        // for any height and only the size is wrong.
        const std::string made = dir.file("giant-made.tif");
        const std::string path = dir.file("giant-source.tif");
        writeFile(made, bytes);
        EXPECT_TRUE(run({"tiffcp", "-r", "1000000", made, path}));
        EXPECT_TRUE(run({"tiffset", "-s", "256", "100000", path}));
        EXPECT_TRUE(run({"tiffset", "-s", "257", "100000", path}));
        bytes = readFile(path);
    } else {
        // Every image spatial extents property: the primary image, its alpha.
        for (size_t at = 0; at + 16 <= bytes.size(); ++at)
            if (std::memcmp(bytes.data() + at, "ispe", 4) == 0) {
                setBe32(bytes, at + 8, 100000);
                setBe32(bytes, at + 12, 100000);
            }
    }
    return bytes;
}

}  // namespace

TEST(ImgctlTodayFormatsHostile, TruncatedFilesFailAlone) {
    Sources sources;
    std::string skipped;
    for (const MadeFile& file : madeFiles(sources, skipped)) {
        SCOPED_TRACE(file.format);
        const size_t size = file.bytes.size();
        for (const size_t cut : {size_t(16), size_t(40), size / 4, size / 2, size * 3 / 4}) {
            const std::vector<uint8_t> part(file.bytes.begin(), file.bytes.begin() + long(cut));
            EXPECT_EQ(loadBytes(sources.dir, "cut-" + std::to_string(cut), part), 0) << cut;
        }
        // A valid file of the same run still loads.
        const int32_t whole = loadBytes(sources.dir, "whole", file.bytes);
        EXPECT_NE(whole, 0) << DIBLastError();
        DeleteDIB(whole);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "no encoder for: " << skipped;
}

TEST(ImgctlTodayFormatsHostile, GiantHeaderIsRefusedBeforeDecoding) {
    Sources sources;
    std::string skipped;
    for (const MadeFile& file : madeFiles(sources, skipped)) {
        SCOPED_TRACE(file.format);
        if (file.format == "tiff" && (!haveTool("tiffset") || !haveTool("tiffcp"))) {
            skipped += "tiff(tiffset) ";
            continue;
        }
        const std::vector<uint8_t> bytes = giant(file, sources.dir);
        const std::string path = sources.dir.file("giant-" + file.format);
        writeFile(path, bytes);
        EXPECT_EQ(IsImageFile(path.c_str()), 0);
        EXPECT_EQ(ToDIB(path.c_str()), 0);
        const std::string message = DIBLastError();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        // The size is what is refused, not some later damage.
        const std::string size = file.format == "webp" ? "60000x60000" : "100000x100000";
        EXPECT_NE(message.find(size), std::string::npos) << message;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "no encoder for: " << skipped;
}

TEST(ImgctlTodayFormatsHostile, GarbageAfterAValidSignatureFails) {
    Sources sources;
    std::string skipped;
    uint32_t noise = 7;
    for (const MadeFile& file : madeFiles(sources, skipped)) {
        SCOPED_TRACE(file.format);
        // The signature (with the ISO brands) kept, everything after it noise.
        for (const size_t keep : {size_t(12), size_t(32)}) {
            std::vector<uint8_t> bytes(file.bytes.begin(), file.bytes.begin() + long(keep));
            for (int i = 0; i < 4096; ++i) {
                noise = noise * 1103515245 + 12345;
                bytes.push_back(uint8_t(noise >> 16));
            }
            EXPECT_EQ(loadBytes(sources.dir, "garbage-" + std::to_string(keep), bytes), 0);
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << "no encoder for: " << skipped;
}

namespace {

// A chunk of a RIFF file: its name, the payload's size, the payload padded
// to an even length.
std::vector<uint8_t> riffChunk(const char* name, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> chunk(name, name + 4);
    for (int b = 0; b < 4; ++b)
        chunk.push_back(uint8_t(payload.size() >> (8 * b)));
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    if (payload.size() % 2)
        chunk.push_back(0);
    return chunk;
}

void pushLe24(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int b = 0; b < 3; ++b)
        bytes.push_back(uint8_t(value >> (8 * b)));
}

// An animation declaring a canvas of width x height whose first frame is a
// lossless 2x2 picture at (left, top), both even.
std::vector<uint8_t> animationOnCanvas(uint32_t width, uint32_t height, uint32_t left, uint32_t top,
                                       const uint8_t (&bgra)[16]) {
    uint8_t* still = nullptr;
    const size_t stillSize = WebPEncodeLosslessBGRA(bgra, 2, 2, 8, &still);
    EXPECT_GT(stillSize, 12u);
    std::vector<uint8_t> vp8x = {0x12, 0, 0, 0};  // alpha and animation
    pushLe24(vp8x, width - 1);
    pushLe24(vp8x, height - 1);
    std::vector<uint8_t> anmf;
    for (uint32_t value : {left / 2, top / 2, 1u, 1u, 100u})
        pushLe24(anmf, value);
    anmf.push_back(0);
    if (still)
        anmf.insert(anmf.end(), still + 12, still + stillSize);  // its VP8L chunk
    WebPFree(still);
    std::vector<uint8_t> body = {'W', 'E', 'B', 'P'};
    for (const auto& chunk :
         {riffChunk("VP8X", vp8x), riffChunk("ANIM", {255, 255, 255, 255, 0, 0}),
          riffChunk("ANMF", anmf)})
        body.insert(body.end(), chunk.begin(), chunk.end());
    return riffChunk("RIFF", body);
}

}  // namespace

// A few hundred bytes declaring an animation canvas at the pixel limit cost
// that one canvas, of which only the frame's rows are ever written.
TEST(ImgctlTodayFormatsHostile, AnimationCanvasAtTheLimitCostsOneCanvas) {
    constexpr uint32_t side = 16000;
    static_assert(int64_t(side) * side == imgctl::kMaxTotalPixels);
    const uint8_t bgra[16] = {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 255, 9, 99, 199, 64};
    const std::vector<uint8_t> file = animationOnCanvas(side, side, side - 2, side - 2, bgra);
    ASSERT_LT(file.size(), 400u);
    const size_t canvasBytes = size_t(side) * side * 4;
#if !defined(__SANITIZE_ADDRESS__)
    // In a child whose address space has room for the canvas and half as
    // much again, where two more canvases would not fit.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + canvasBytes * 3 / 2;
        const rlimit limit{room, room};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        try {
            std::string error;
            _exit(imgctl::decodeWebp(file, error) ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
    const size_t before = imgctl::PixelBytes::allocatedOnThread();
    std::string error;
    const std::optional<imgctl::Dib> dib = imgctl::decodeWebp(file, error);
    ASSERT_TRUE(dib) << error;
    EXPECT_EQ(imgctl::PixelBytes::allocatedOnThread() - before, canvasBytes);
    ASSERT_EQ(dib->width, int32_t(side));
    ASSERT_EQ(dib->height, int32_t(side));
    ASSERT_EQ(dib->bitCount, 32);
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::memcmp(dib->row(int32_t(side) - 2 + y) + (side - 2) * 4, bgra + y * 8, 8), 0)
            << y;
    const uint8_t clear[4] = {};
    EXPECT_EQ(std::memcmp(dib->row(0), clear, 4), 0);
    EXPECT_EQ(std::memcmp(dib->row(int32_t(side) - 1) + (side - 3) * 4, clear, 4), 0);
}

// heif-enc writes no transform, so its pixel-format property (of the same
// size) is turned into an irot of three anticlockwise quarter turns, as a
// phone stores a photo taken upright. heif-convert applies it as well.
TEST(ImgctlHeif, IrotTurnsThePrimaryImage) {
    if (!haveTool("heif-enc") || !haveTool("heif-convert"))
        GTEST_SKIP() << "heif-enc or heif-convert is not installed";
    Sources sources;
    const std::string made = sources.path("upright.heic");
    ASSERT_TRUE(run({"heif-enc", "-q", "90", sources.path("photo.png"), "-o", made}));
    std::vector<uint8_t> bytes = readFile(made);
    const auto pixi =
        std::search(bytes.begin(), bytes.end(), std::begin("pixi"), std::begin("pixi") + 4);
    ASSERT_NE(pixi, bytes.end());
    const size_t at = size_t(pixi - bytes.begin());
    const size_t size = size_t(bytes[at - 4]) << 24 | size_t(bytes[at - 3]) << 16 |
                        size_t(bytes[at - 2]) << 8 | bytes[at - 1];
    ASSERT_GE(size, 9u);
    std::memcpy(bytes.data() + at, "irot", 4);
    std::fill(bytes.begin() + long(at + 4), bytes.begin() + long(at - 4 + size), 0);
    bytes[at + 4] = 3;
    const std::string file = sources.path("turned.heic");
    writeFile(file, bytes);

    const int32_t handle = loadImage(file);
    ASSERT_NE(handle, 0) << DIBLastError();
    const std::optional<Rgba> ours = pixelsOf(handle, sources.dir);
    DeleteDIB(handle);
    const std::optional<Rgba> expected =
        viaPng({"heif-convert", "{src}", "{out}"}, file, sources.dir);
    ASSERT_TRUE(ours && expected);
    EXPECT_EQ(ours->width, 28);
    EXPECT_EQ(ours->height, 40);
    EXPECT_LE(maxDifference(*ours, *expected), 1);
}
