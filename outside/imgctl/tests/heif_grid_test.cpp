// Phones store their photos as grids of HEVC tiles. No tool of Debian 12
// writes one (heif-enc 1.15 wraps each picture in a grid of a single tile),
// so heif_grid.py assembles grids from heif-enc tiles.
#include "imgctl.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imgtest;

namespace {

// tiles are listed row by row. width and height give the grid's output size, which may be smaller
// than rows and columns of 64-pixel tiles, and then the grid is cropped.
struct GridCase {
    const char* name;
    int rows, columns, width, height;
    std::vector<const char*> tiles;  // row by row
};

}  // namespace

TEST(ImgctlHeif, GridTilesAreComposedAndCropped) {
    if (!haveTool("heif-enc") || !haveTool("heif-convert") || !haveTool("python3") ||
        !haveImageMagick())
        GTEST_SKIP() << "heif-enc, heif-convert, python3 or ImageMagick is not installed";
    TempDir dir;
    const std::string source = dir.file("source.png");
    // The gradient, disc and rectangle make every 64-pixel quarter different, so a misplaced tile
    // changes the picture.
    ASSERT_TRUE(
        run({"convert", "-size", "128x128", "gradient:red-blue", "-fill", "yellow", "-draw",
             "circle 40,40 60,70", "-fill", "green", "-draw", "rectangle 70,10 120,110", source}));
    // heif-enc pads pictures to 64-pixel blocks, so tiles of 64 code exactly.
    for (const char* tile : {"00", "01", "10", "11"}) {
        // A tile name is its row digit and then its column digit. For example "01" gives x = 64
        // and y = 0.
        const int x = (tile[1] - '0') * 64, y = (tile[0] - '0') * 64;
        const std::string png = dir.file(std::string("tile") + tile + ".png");
        ASSERT_TRUE(run({"convert", source, "-crop",
                         "64x64+" + std::to_string(x) + "+" + std::to_string(y), "+repage", png}));
        ASSERT_TRUE(run(
            {"heif-enc", "-q", "90", png, "-o", dir.file(std::string("tile") + tile + ".heic")}));
    }
    const std::vector<GridCase> cases = {
        {"2x2", 2, 2, 128, 128, {"00", "01", "10", "11"}},
        {"2x2 cropped", 2, 2, 120, 100, {"00", "01", "10", "11"}},
        {"1x2", 1, 2, 128, 64, {"00", "01"}},
        {"2x1 cropped", 2, 1, 50, 128, {"00", "10"}},
    };
    const auto expected = readPngRgba(source);
    ASSERT_TRUE(expected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string grid = dir.file("grid.heic");
        // The script takes the output path, rows, columns, output width and output height, then
        // one tile file per cell in the order listed.
        std::vector<std::string> make = {"python3",
                                         IMGCTL_TEST_DIR "/heif_grid.py",
                                         grid,
                                         std::to_string(c.rows),
                                         std::to_string(c.columns),
                                         std::to_string(c.width),
                                         std::to_string(c.height)};
        for (const char* tile : c.tiles)
            make.push_back(dir.file(std::string("tile") + tile + ".heic"));
        ASSERT_TRUE(run(make));

        // loadImage also checks that whatever loads probes as an image.
        const int32_t handle = loadImage(grid);
        ASSERT_NE(handle, 0) << DIBLastError();
        const auto ours = pixelsOf(handle, dir);
        DeleteDIB(handle);
        ASSERT_TRUE(ours);
        ASSERT_EQ(ours->width, c.width);
        ASSERT_EQ(ours->height, c.height);

        const std::string reference = dir.file("reference.png");
        // heif-convert's decode of the same grid is the reference, and each channel may differ by
        // at most 2.
        ASSERT_TRUE(run({"heif-convert", grid, reference}));
        const auto theirs = readPngRgba(reference);
        ASSERT_TRUE(theirs);
        EXPECT_LE(maxDifference(*ours, *theirs), 2);

        // A tile in the wrong place is far off the source (about 12 dB).
        Rgba part{c.width, c.height, {}};
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                part.pixels.insert(part.pixels.end(), expected->at(x, y), expected->at(x, y) + 4);
        EXPECT_GT(psnr(*ours, part), 24.0);
    }
}
