// Hostile and broken input: refused handles, truncated and damaged files,
// decompression bombs, and concurrent use of the handle table.
#include "bmp.h"
#include "imgctl.h"
#include "jpeg.h"
#include "png_codec.h"
#include "test_images.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

using namespace imgtest;

namespace {

// Small valid files of every format and flavour, built in memory.
std::vector<std::pair<std::string, std::vector<uint8_t>>> validFiles() {
    // A 24x17 photo as BMP, plain and interlaced PNG, and baseline and progressive JPEG. An RLE8
    // BMP is made through the library's own 8-bit and run-length conversions, and a 9x7 two-colour
    // GIF through giflib. Encoder results are not checked here; TruncatedFilesAreRefused asserts
    // that each file loads.
    const imgctl::Dib photo = makePhoto(24, 17);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    std::string error;
    std::vector<uint8_t> bytes;
    files.emplace_back("rgb24.bmp", imgctl::encodeBmp(photo));
    imgctl::encodePng(photo, false, bytes, error);
    files.emplace_back("plain.png", bytes);
    bytes.clear();
    imgctl::encodePng(photo, true, bytes, error);
    files.emplace_back("adam7.png", bytes);
    bytes.clear();
    imgctl::encodeJpeg(photo, 80, false, bytes, error);
    files.emplace_back("baseline.jpg", bytes);
    bytes.clear();
    imgctl::encodeJpeg(photo, 80, true, bytes, error);
    files.emplace_back("progressive.jpg", bytes);

    TempDir dir;
    // The run-length BMP is produced by the handle API itself: it reduces to 8 bits, compresses,
    // writes and releases.
    const int32_t handle = loadThroughFile(photo, dir, "p.bmp");
    DIBto8Bit(handle, 0, 0);
    DIBtoRLE(handle);
    DIBtoBMP(dir.file("rle.bmp").c_str(), handle);
    DeleteDIB(handle);
    files.emplace_back("rle8.bmp", readFile(dir.file("rle.bmp")));

    int err = 0;
    const std::string gifPath = dir.file("g.gif");
    // A 9x7 screen with a two-entry global map and one frame covering it, with pixels alternating
    // as (x + y) & 1.
    GifFileType* gif = EGifOpenFileName(gifPath.c_str(), false, &err);
    GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(gif, 9, 7, 1, 0, map);
    EGifPutImageDesc(gif, 0, 0, 9, 7, false, nullptr);
    for (int y = 0; y < 7; ++y) {
        GifPixelType line[9];
        for (int x = 0; x < 9; ++x)
            line[x] = GifPixelType((x + y) & 1);
        EGifPutLine(gif, line, 9);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    files.emplace_back("frame.gif", readFile(gifPath));
    return files;
}

TEST(ImgctlHandles, UnknownAndReleasedHandlesAreRefusedByEveryCall) {
    TempDir dir;
    const int32_t released = loadThroughFile(makePhoto(4, 4), dir, "p.bmp");
    ASSERT_NE(released, 0);
    ASSERT_EQ(DeleteDIB(released), 1);
    const std::string out = dir.file("out");
    // The handles tried are zero, minus one, a handle already released, and the two extremes of
    // int32_t.
    for (int32_t handle : {0, -1, released, 0x7fffffff, int32_t(0x80000000)}) {
        SCOPED_TRACE(handle);
        DIBInfo info{};
        EXPECT_EQ(IsRLE(handle), 0);
        EXPECT_EQ(RLEtoDIB(handle), 0);
        EXPECT_EQ(DIBto8Bit(handle, 0, 0), 0);
        EXPECT_EQ(DIBtoRLE(handle), 0);
        EXPECT_EQ(DIBtoBMP(out.c_str(), handle), 0);
        EXPECT_EQ(DIBtoJPG(out.c_str(), handle, 75, 0), 0);
        EXPECT_EQ(DIBtoPNG(out.c_str(), handle, 0), 0);
        EXPECT_EQ(GetDIBInfo(handle, &info), 0);
        EXPECT_EQ(DeleteDIB(handle), 0);
        // Each refusal must leave a message in DIBLastError.
        EXPECT_STRNE(DIBLastError(), "");
    }
    // No refused export may create the output file.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ToDIB(nullptr), 0);
    EXPECT_EQ(IsImageFile(nullptr), 0);
}

TEST(ImgctlHostile, TruncatedFilesAreRefused) {
    TempDir dir;
    for (const auto& [name, bytes] : validFiles()) {
        ASSERT_GT(bytes.size(), 40u) << name;
        const std::string whole = dir.file(name);
        writeFile(whole, bytes);
        const int32_t handle = ToDIB(whole.c_str());
        ASSERT_NE(handle, 0) << name << ": " << DIBLastError();
        DeleteDIB(handle);
        // Each file must load whole and then be refused at cuts of 0, 1 and 12 bytes, a third and
        // a half. PNG and the 24-bit BMP are also cut one byte short.
        std::vector<size_t> cuts = {0, 1, 12, bytes.size() / 3, bytes.size() / 2};
        if (name.ends_with(".png") || name == "rgb24.bmp")
            cuts.push_back(bytes.size() - 1);
        for (size_t cut : cuts) {
            SCOPED_TRACE(name + " cut at " + std::to_string(cut));
            const std::string path = dir.file("cut-" + name);
            // The same path is reused for each cut, and writeFile truncates it each time.
            writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
            EXPECT_EQ(ToDIB(path.c_str()), 0);
        }
    }
}

// Holds a PNG signature and an IHDR for 8-bit RGB with no interlace, followed directly by IEND. No
// image data follows, so any refusal rests on the header.
std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i)
            png.push_back(uint8_t(v >> (8 * i)));
    png.insert(png.end(), {8, 2, 0, 0, 0});
    // crc32(0, nullptr, 0) is zlib's initial value. The CRC covers the 17 bytes from offset 12,
    // which are "IHDR" and its 13 data bytes.
    const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + 12, 17);
    for (int i = 3; i >= 0; --i)
        png.push_back(uint8_t(crc >> (8 * i)));
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82});
    return png;
}

// Encodes a 1x1 24-bit BMP and overwrites its little-endian width at offset 18 and height at
// offset 22, right after the 14-byte file header and biSize. A negative height marks a top-down
// bitmap.
std::vector<uint8_t> bmpHeaderOnly(int32_t width, int32_t height) {
    imgctl::Dib tiny;
    imgctl::allocate(tiny, 1, 1, 24);
    std::vector<uint8_t> bmp = imgctl::encodeBmp(tiny);
    for (int i = 0; i < 4; ++i) {
        bmp[18 + i] = uint8_t(uint32_t(width) >> (8 * i));
        bmp[22 + i] = uint8_t(uint32_t(height) >> (8 * i));
    }
    return bmp;
}

// Patches the first SOF0 marker. After FF C0 come a 2-byte length and a precision byte, then the
// big-endian height at +5 and width at +7. The bound i + 9 < size keeps i + 8 inside. Without an
// SOF0 the JPEG is left unchanged.
std::vector<uint8_t> jpegClaiming(uint16_t width, uint16_t height) {
    std::vector<uint8_t> jpeg;
    std::string error;
    imgctl::encodeJpeg(makePhoto(8, 8), 50, false, jpeg, error);
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            break;
        }
    }
    return jpeg;
}

// A GIF89a whose logical screen and single frame state the given sizes little-endian. The packed
// 0x80 means a global table of two colours, black and white. The frame has no local table, an LZW
// minimum code size of 2, one two-byte data sub-block, a block terminator, and the 0x3b trailer.
std::vector<uint8_t> gifClaiming(uint16_t screenW, uint16_t screenH, uint16_t frameW,
                                 uint16_t frameH) {
    std::vector<uint8_t> gif = {'G',
                                'I',
                                'F',
                                '8',
                                '9',
                                'a',
                                uint8_t(screenW),
                                uint8_t(screenW >> 8),
                                uint8_t(screenH),
                                uint8_t(screenH >> 8),
                                0x80,
                                0,
                                0,
                                0,
                                0,
                                0,
                                255,
                                255,
                                255,
                                0x2c,
                                0,
                                0,
                                0,
                                0,
                                uint8_t(frameW),
                                uint8_t(frameW >> 8),
                                uint8_t(frameH),
                                uint8_t(frameH >> 8),
                                0,
                                2,
                                2,
                                0x4c,
                                0x01,
                                0,
                                0x3b};
    return gif;
}

TEST(ImgctlHostile, OversizedImagesAreRefusedFromTheirHeaders) {
    // 16001x16001 keeps each side under the 20001 case but has an area of 256032001 pixels, past
    // 256 million. INT32_MIN as a top-down height has no positive int32_t counterpart. Each bomb
    // must be refused by both loading and probing.
    const std::pair<const char*, std::vector<uint8_t>> bombs[] = {
        {"png 100000 wide", pngHeaderOnly(100000, 1)},
        {"png 20001 high", pngHeaderOnly(1, 20001)},
        {"png 16001x16001 over 256 Mpx", pngHeaderOnly(16001, 16001)},
        {"png 2^31 wide", pngHeaderOnly(0x80000000u, 1)},
        {"bmp 30000x30000", bmpHeaderOnly(30000, 30000)},
        {"bmp top-down int min", bmpHeaderOnly(5, INT32_MIN)},
        {"bmp negative width", bmpHeaderOnly(-5, 5)},
        {"jpeg 65000x65000", jpegClaiming(65000, 65000)},
        {"jpeg 20001x8", jpegClaiming(20001, 8)},
        {"gif screen 65535x65535", gifClaiming(65535, 65535, 1, 1)},
        {"gif frame 30000x2", gifClaiming(1, 1, 30000, 2)},
    };
    TempDir dir;
    for (const auto& [name, bytes] : bombs) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("bomb");
        writeFile(path, bytes);
        EXPECT_EQ(ToDIB(path.c_str()), 0);
        EXPECT_EQ(IsImageFile(path.c_str()), 0);
    }
}

TEST(ImgctlHostile, BrokenRunLengthStreamsAreRefused) {
    // Runs that only reach into a row's padding are clipped, not refused
    // (see the run-length decoding cases of the codec tests).
    const std::vector<uint8_t> streams[] = {
        {0, 3, 1, 2},                    // absolute block cut short
        {0, 2, 1, 9, 1, 1, 0, 1},        // delta below the image, then a pixel
        {0, 2, 9, 0, 0, 1},              // delta right of the image
        {1, 1},                          // ends before the last row
        {0, 0, 0, 0, 0, 0, 1, 1, 0, 1},  // pixel past the last row
    };
    TempDir dir;
    for (const auto& stream : streams) {
        imgctl::Dib header;
        // A 4x2 image is small enough that a delta of 9 in either direction, or any pixel after
        // two rows, lands outside it.
        imgctl::allocate(header, 4, 2, 8);
        header.palette = imgctl::grayPalette();
        header.compression = imgctl::Compression::Rle8;
        header.encoded = stream;
        const std::string path = dir.file("broken.bmp");
        writeFile(path, imgctl::encodeBmp(header));
        EXPECT_EQ(ToDIB(path.c_str()), 0) << testing::PrintToString(stream);
    }
}

TEST(ImgctlHostile, DamagedFilesNeverCrash) {
    TempDir dir;
    // A fixed seed makes every run damage the same bytes, so a failing round can be repeated.
    std::mt19937 random(20261216);
    for (const auto& [name, bytes] : validFiles()) {
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> damaged = bytes;
            // Each round makes one to four changes. Half replace a byte at random and half flip
            // one bit of it.
            const int changes = 1 + int(random() % 4);
            for (int i = 0; i < changes; ++i) {
                const size_t at = random() % damaged.size();
                damaged[at] = (random() & 1) ? uint8_t(random())
                                             : uint8_t(damaged[at] ^ (1u << (random() % 8)));
            }
            const std::string path = dir.file("damaged-" + name);
            writeFile(path, damaged);
            const int32_t probed = IsImageFile(path.c_str());
            const int32_t handle = ToDIB(path.c_str());
            if (handle) {
                // Drop intake sorts by the probe: whatever loads must probe as an image.
                EXPECT_EQ(probed, 1) << name << " round " << round << ": " << DIBLastError();
                // round & 1 alternates DIBtoPNG's last argument between 0 and 1. Whatever loads
                // must then survive every conversion and its release.
                EXPECT_EQ(DIBtoPNG(dir.file("out.png").c_str(), handle, round & 1), 1);
                EXPECT_EQ(DIBto8Bit(handle, 0, 0), 1);
                EXPECT_EQ(DIBtoRLE(handle), 1);
                EXPECT_EQ(DIBtoBMP(dir.file("out.bmp").c_str(), handle), 1);
                EXPECT_EQ(DeleteDIB(handle), 1);
            }
        }
    }
}

TEST(ImgctlProbe, AgreesWithLoadingOnWellFormedFilesAndOthers) {
    TempDir dir;
    std::vector<std::string> paths;
    // PngSuite files whose names start with 'x' are left out. Every other file, together with the
    // files built here, is expected to agree between probe and load.
    for (const auto& entry : fs::directory_iterator(fs::path(KELVARRO_TESTDATA_DIR) / "pngsuite"))
        if (entry.path().filename().string()[0] != 'x')
            paths.push_back(entry.path().string());
    for (const auto& [name, bytes] : validFiles()) {
        paths.push_back(dir.file(name));
        writeFile(paths.back(), bytes);
    }
    const std::pair<const char*, std::vector<uint8_t>> others[] = {
        {"empty", {}},
        {"text.png", {'h', 'e', 'l', 'l', 'o'}},
        {"BM", {'B', 'M'}},
        {"soi.jpg", {0xff, 0xd8, 0xff}},
    };
    for (const auto& [name, bytes] : others) {
        paths.push_back(dir.file(name));
        writeFile(paths.back(), bytes);
    }
    // A folder, /dev/null and a missing path must give neither a handle nor a positive probe.
    paths.push_back(dir.path().string());  // a folder
    paths.push_back("/dev/null");
    paths.push_back(dir.file("does-not-exist"));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const int32_t handle = ToDIB(path.c_str());
        // The probe must answer 1 exactly when ToDIB returns a handle, in both directions.
        EXPECT_EQ(IsImageFile(path.c_str()), handle != 0 ? 1 : 0);
        if (handle)
            DeleteDIB(handle);
    }
}

TEST(ImgctlHandles, ConcurrentConversionsAndReleasesAreSafe) {
    TempDir dir;
    const std::string source = dir.file("photo.bmp");
    writeFile(source, imgctl::encodeBmp(makePhoto(48, 32)));
    std::atomic<bool> stop{false};
    std::mutex seenMutex;
    std::set<int32_t> live;
    std::vector<std::thread> workers;
    // Four workers each load, convert and release 25 times. live holds the handles currently held,
    // so a number given to two holders at once is caught.
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const int32_t handle = ToDIB(source.c_str());
                // A fatal assertion inside the lambda returns from the lambda only, which ends
                // that worker early.
                ASSERT_NE(handle, 0);
                {
                    std::lock_guard lock(seenMutex);
                    EXPECT_TRUE(live.insert(handle).second) << "handle handed out twice";
                }
                const std::string out = dir.file("out" + std::to_string(t));
                EXPECT_EQ(DIBtoPNG((out + ".png").c_str(), handle, i & 1), 1);
                EXPECT_EQ(DIBto8Bit(handle, 0, 0), 1);
                EXPECT_EQ(DIBtoRLE(handle), 1);
                EXPECT_EQ(DIBtoBMP((out + ".bmp").c_str(), handle), 1);
                {
                    // The handle leaves live before DeleteDIB. After the release another worker
                    // may be given the same number, and it must not be flagged as handed out
                    // twice.
                    std::lock_guard lock(seenMutex);
                    live.erase(handle);
                }
                EXPECT_EQ(DeleteDIB(handle), 1);
            }
        });
    }
    // Meanwhile poke at handles that may or may not exist.
    std::thread poker([&] {
        while (!stop) {
            for (int32_t h = 1; h < 200; ++h) {
                IsRLE(h);
                DIBInfo info;
                GetDIBInfo(h, &info);
            }
        }
    });
    for (auto& w : workers)
        w.join();
    // stop is set only after every worker has joined, so the poker runs for the whole workload.
    stop = true;
    poker.join();
}

}  // namespace
