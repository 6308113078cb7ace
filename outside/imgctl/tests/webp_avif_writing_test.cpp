// WebP and AVIF writing, read back by the formats' reference decoders and by
// our own loader.
#include "imgctl.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>

using namespace imgtest;

namespace {

// Picks which of the four pictures built by Pictures a case writes.
enum class Source { Photo, Alpha, Palette, Rle };

// Handles of the pictures the writers get: a photo, the photo with an alpha
// ramp from clear to opaque (colours kept under the clear pixels), its 8-bit
// palette form, and that form RLE8-compressed.
class Pictures {
public:
    // Each handle comes from loadThroughFile under its own BMP name in dir. The palette and RLE
    // pictures are then converted in place, and the destructor deletes all four.
    Pictures() {
        const imgctl::Dib photo = makePhoto(64, 48);
        m_handles[Source::Photo] = loadThroughFile(photo, dir, "photo.bmp");
        imgctl::Dib alpha;
        imgctl::allocate(alpha, photo.width, photo.height, 32);
        for (int y = 0; y < photo.height; ++y)
            for (int x = 0; x < photo.width; ++x) {
                std::memcpy(alpha.row(y) + x * 4, photo.row(y) + x * 3, 3);
                // The first 8 columns are fully clear. From x = 8, alpha rises as x*255/63 for the
                // 64-pixel width, so x = 8 gives 32 and x = 63 gives 255.
                alpha.row(y)[x * 4 + 3] = uint8_t(x < 8 ? 0 : x * 255 / (photo.width - 1));
            }
        m_handles[Source::Alpha] = loadThroughFile(alpha, dir, "alpha.bmp");
        m_handles[Source::Palette] = loadThroughFile(photo, dir, "palette.bmp");
        DIBto8Bit(m_handles[Source::Palette], 0, 0);
        m_handles[Source::Rle] = loadThroughFile(photo, dir, "rle.bmp");
        // Differs from the palette picture only in the last DIBto8Bit argument, and it is 8-bit
        // before DIBtoRLE compresses it.
        DIBto8Bit(m_handles[Source::Rle], 0, 1);
        DIBtoRLE(m_handles[Source::Rle]);
    }
    ~Pictures() {
        for (const auto& [source, handle] : m_handles)
            DeleteDIB(handle);
    }
    // at() throws for a Source without a handle; the constructor fills all four.
    int32_t handle(Source source) const { return m_handles.at(source); }

    TempDir dir;

private:
    std::map<Source, int32_t> m_handles;
};

using Writer = std::function<int32_t(const char* path, int32_t handle)>;

// Quality and lossless are captured by value, so the returned writer can sit in a case table and
// be called later.
Writer webp(int quality, int lossless) {
    return [=](const char* path, int32_t handle) {
        return DIBtoWEBP(path, handle, quality, lossless);
    };
}

Writer avif(int quality) {
    return [=](const char* path, int32_t handle) { return DIBtoAVIF(path, handle, quality); };
}

// What the reference decoder of each format makes of a file, as a PNG.
std::optional<Rgba> referencePixels(const std::string& format, const std::string& file,
                                    const TempDir& dir) {
    // The old PNG is removed first, so whatever readPngRgba finds comes from this run.
    const std::string png = dir.file("reference.png");
    std::remove(png.c_str());
    // avifdec's -d 8 asks for 8-bit output. A failed run yields nullopt instead of reading a PNG.
    const bool decoded = format == "webp" ? run({"dwebp", "-quiet", file, "-o", png})
                                          : run({"avifdec", "-d", "8", file, png});
    return decoded ? readPngRgba(png) : std::nullopt;
}

// Compares only the alpha byte of each RGBA pixel, starting at index 3 in steps of 4. A size
// mismatch returns 256, above any possible byte difference, so every bound up to 255 fails.
int maxAlphaDifference(const Rgba& a, const Rgba& b) {
    if (a.width != b.width || a.height != b.height)
        return 256;
    int worst = 0;
    for (size_t i = 3; i < a.pixels.size(); i += 4)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

// Lists only the names of direct entries, so a leftover file or a created subfolder shows up as an
// extra name.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

// For each case, the written file is decoded by the format's reference tool and by loadImage. Ours
// must agree with the reference within 1, and the reference must then equal the source exactly or
// reach the case's PSNR with alpha within 1.
TEST(ImgctlWriting, ReferenceDecodersAndOursReadWhatWeWrite) {
    struct Case {
        std::string name;
        std::string format;
        Writer write;
        Source source;
        // 0: every pixel exact, alpha and hidden colours included. The photo's
        // sensor grain keeps lossy files near 28 dB; a swapped channel or a
        // shifted row falls far below.
        double minPsnr;
    };
    const std::vector<Case> cases = {
        {"webp-lossy", "webp", webp(80, 0), Source::Photo, 26},
        {"webp-lossy-alpha", "webp", webp(80, 0), Source::Alpha, 25},
        {"webp-lossless", "webp", webp(75, 1), Source::Photo, 0},
        {"webp-lossless-alpha", "webp", webp(100, 1), Source::Alpha, 0},
        {"webp-lossless-palette", "webp", webp(1, 1), Source::Palette, 0},
        {"webp-lossless-rle", "webp", webp(50, 1), Source::Rle, 0},
        {"avif", "avif", avif(80), Source::Photo, 26},
        {"avif-alpha", "avif", avif(80), Source::Alpha, 25},
        {"avif-palette", "avif", avif(90), Source::Palette, 26},
        {"avif-rle", "avif", avif(60), Source::Rle, 24},
    };
    if (!haveTool("dwebp") || !haveTool("avifdec"))
        GTEST_SKIP() << "dwebp or avifdec is not installed";
    Pictures pictures;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t handle = pictures.handle(c.source);
        const std::optional<Rgba> source = pixelsOf(handle, pictures.dir);
        ASSERT_TRUE(source);
        // Named without the format's extension: the decoders go by content.
        const std::string file = pictures.dir.file(c.name + ".out");
        ASSERT_EQ(c.write(file.c_str(), handle), 1) << DIBLastError();

        const std::optional<Rgba> reference = referencePixels(c.format, file, pictures.dir);
        ASSERT_TRUE(reference) << "the reference decoder refused the file";
        const int32_t loaded = loadImage(file);
        ASSERT_NE(loaded, 0) << DIBLastError();
        const std::optional<Rgba> ours = pixelsOf(loaded, pictures.dir);
        // Deleted before the next assertion, so a failing check cannot leak the loaded handle.
        DeleteDIB(loaded);
        ASSERT_TRUE(ours);
        EXPECT_LE(maxDifference(*ours, *reference), 1);

        if (c.minPsnr == 0) {
            EXPECT_TRUE(*reference == *source);
        } else {
            // Both sides go through onWhite before the PSNR is taken, and alpha is compared on its
            // own, so colour and transparency are checked separately.
            EXPECT_GE(psnr(onWhite(*reference), onWhite(*source)), c.minPsnr);
            EXPECT_LE(maxAlphaDifference(*reference, *source), 1);
        }
    }
}

TEST(ImgctlWriting, LowerQualityMakesSmallerFiles) {
    TempDir dir;
    const int32_t handle = loadThroughFile(makePhoto(160, 120), dir, "photo.bmp");
    ASSERT_NE(handle, 0);
    struct Pair {
        std::string name;
        Writer low, high;
    };
    // Each pair's low writer must give the strictly smaller file. For lossless the roles swap,
    // with quality 100 giving the smaller file.
    for (const Pair& pair :
         {Pair{"webp", webp(20, 0), webp(90, 0)}, Pair{"avif", avif(20), avif(90)},
          // Lossless: quality buys size with time.
          Pair{"webp-lossless", webp(100, 1), webp(1, 1)}}) {
        SCOPED_TRACE(pair.name);
        const std::string low = dir.file(pair.name + "-low"), high = dir.file(pair.name + "-high");
        ASSERT_EQ(pair.low(low.c_str(), handle), 1) << DIBLastError();
        ASSERT_EQ(pair.high(high.c_str(), handle), 1) << DIBLastError();
        EXPECT_LT(fs::file_size(low), fs::file_size(high));
    }
    DeleteDIB(handle);
}

// Every refused write must return 0, put the case's reason in DIBLastError, and leave the case's
// folder holding only the untouched earlier file.
TEST(ImgctlWriting, RefusalsLeaveNoFileAndAnEarlierOneUntouched) {
    TempDir dir;
    const int32_t photo = loadThroughFile(makePhoto(16, 12), dir, "photo.bmp");
    // Wider than WebP can hold, within our own limit.
    imgctl::Dib wide;
    // Width 16384 is one past the 16383 that the too-wide case expects to find in the error text.
    imgctl::allocate(wide, 16384, 2, 24);
    const int32_t tooWide = loadThroughFile(wide, dir, "wide.bmp");
    ASSERT_NE(photo, 0);
    ASSERT_NE(tooWide, 0);
    // The unknown-handle cases expect this value to name no loaded image.
    constexpr int32_t kUnknown = 987654;

    enum class Target { Earlier, InMissingFolder, UnderAFile, Null };
    struct Case {
        std::string name;
        Writer write;
        int32_t handle;
        Target target;
        std::string reason;  // part of DIBLastError's text
    };
    const std::vector<Case> cases = {
        {"webp-missing-folder", webp(80, 0), photo, Target::InMissingFolder, "cannot create"},
        {"avif-missing-folder", avif(80), photo, Target::InMissingFolder, "cannot create"},
        {"webp-under-a-file", webp(80, 1), photo, Target::UnderAFile, "cannot create"},
        {"avif-under-a-file", avif(80), photo, Target::UnderAFile, "cannot create"},
        {"webp-unknown-handle", webp(80, 0), kUnknown, Target::Earlier, "unknown image handle"},
        {"avif-unknown-handle", avif(80), kUnknown, Target::Earlier, "unknown image handle"},
        {"webp-quality-0", webp(0, 0), photo, Target::Earlier, "quality must be 1..100"},
        {"webp-quality-101", webp(101, 1), photo, Target::Earlier, "quality must be 1..100"},
        {"webp-lossless-2", webp(80, 2), photo, Target::Earlier, "lossless flag"},
        {"avif-quality-0", avif(0), photo, Target::Earlier, "quality must be 1..100"},
        {"avif-quality-101", avif(101), photo, Target::Earlier, "quality must be 1..100"},
        {"webp-null-path", webp(80, 0), photo, Target::Null, "no path"},
        {"avif-null-path", avif(80), photo, Target::Null, "no path"},
        {"webp-too-wide", webp(80, 0), tooWide, Target::Earlier, "16383"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps namesIn from seeing another case's files.
        const fs::path folder = dir.path() / c.name;
        fs::create_directory(folder);
        const std::string earlier = (folder / "out").string();
        writeFile(earlier, {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
        std::string target = earlier;
        // A missing parent folder, or a parent that is the regular file "out", makes the target
        // impossible to create, which these cases expect as "cannot create".
        if (c.target == Target::InMissingFolder)
            target = (folder / "missing" / "out").string();
        else if (c.target == Target::UnderAFile)
            target = earlier + "/out";
        EXPECT_EQ(c.write(c.target == Target::Null ? nullptr : target.c_str(), c.handle), 0);
        EXPECT_NE(std::string(DIBLastError()).find(c.reason), std::string::npos) << DIBLastError();
        // Exactly {"out"}: no partial or temporary file may remain, and no missing folder may be
        // created.
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"out"});
        EXPECT_EQ(readFile(earlier), std::vector<uint8_t>({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    }
    DeleteDIB(photo);
    DeleteDIB(tooWide);
}

// DIBDeferSync rejects flags outside 0 and 1 by returning 0. The worker turns deferral on, writes
// over an existing file and to a new path, reads each back equal to the source, and turns deferral
// off.
TEST(ImgctlWriting, DeferredSyncStillPutsWholeFilesInPlace) {
    TempDir dir;
    const int32_t handle = loadThroughFile(makePhoto(32, 24), dir, "photo.bmp");
    ASSERT_NE(handle, 0);
    const std::optional<Rgba> source = pixelsOf(handle, dir);
    ASSERT_TRUE(source);
    EXPECT_EQ(DIBDeferSync(2), 0);
    EXPECT_NE(std::string(DIBLastError()).find("defer flag"), std::string::npos);

    // The setting belongs to the thread that makes it, as a batch's worker
    // does; a replaced file and a new one both arrive whole.
    std::thread worker([&] {
        ASSERT_EQ(DIBDeferSync(1), 1);
        const std::string replaced = dir.file("replaced.webp");
        writeFile(replaced, {'o', 'l', 'd'});
        // replaced already holds three bytes, so the first write replaces a file and the second
        // creates one.
        for (const std::string& path : {replaced, dir.file("new.webp")}) {
            ASSERT_EQ(DIBtoWEBP(path.c_str(), handle, 90, 1), 1) << DIBLastError();
            const int32_t loaded = loadImage(path);
            ASSERT_NE(loaded, 0) << DIBLastError();
            EXPECT_EQ(pixelsOf(loaded, dir), source);
            DeleteDIB(loaded);
        }
        // Reset before the thread ends. A failed ASSERT inside the lambda only returns from the
        // lambda, so join still runs.
        ASSERT_EQ(DIBDeferSync(0), 1);
    });
    // Joined before DeleteDIB, because the worker reads handle.
    worker.join();
    DeleteDIB(handle);
}
