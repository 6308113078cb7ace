/*
 * Helpers shared by the imgctl tests: temporary folders removed with their contents, whole-file
 * reads and writes, and PNG or ImageMagick reads into 8-bit RGBA. There are also a repeatable
 * synthetic photo, loads through the handle API that cross-check the probe, runs of tools from
 * /usr/bin, and image comparisons. Rgba holds width, height and 4 bytes a pixel row by row; both
 * readers produce it and psnr, maxDifference and onWhite assume it.
 */
#include "test_images.h"

#include "bmp.h"
#include "imgctl.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>

extern char** environ;

namespace imgtest {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "imgctl-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the string's own buffer ends up holding the created
    // folder's name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    fs::remove_all(m_path, ignored);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector, without any error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

namespace {

// Kept apart so that the frame setjmp guards holds only references: image and rows belong to the
// caller, so a longjmp skips no destructors. Palettes and low bit depths are expanded, 16 bits are
// cut to 8, gray becomes RGB, and opaque alpha is added where none exists. So every PNG comes out
// as 8-bit RGBA, with interlacing undone by png_read_image.
bool readPngInto(png_structp png, png_infop info, FILE* file, Rgba& image,
                 std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = int(png_get_image_width(png, info));
    image.height = int(png_get_image_height(png, info));
    image.pixels.resize(size_t(image.width) * image.height * 4);
    rows.resize(size_t(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[size_t(y)] = image.pixels.data() + size_t(y) * image.width * 4;
    png_read_image(png, rows.data());
    return true;
}

}  // namespace

std::optional<Rgba> readPngRgba(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Rgba image;
    std::vector<png_bytep> rows;
    const bool ok = readPngInto(png, info, file, image, rows);
    // The libpng structures and the file are released on both outcomes before the result is
    // checked.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok)
        return std::nullopt;
    return image;
}

bool haveImageMagick() {
    return access("/usr/bin/convert", X_OK) == 0;
}

std::optional<Rgba> readWithImageMagick(const std::string& path) {
    if (!haveImageMagick())
        return std::nullopt;
    TempDir dir;
    const std::string raw = dir.file("out.rgba");
    const std::string size = dir.file("size.txt");
    auto run = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // Reads only the first frame, [0]: once as raw 8-bit RGBA and once as "width height" text.
    // This spawner keeps the tool's output, unlike run, which silences it.
    if (!run({"/usr/bin/convert", path + "[0]", "-depth", "8", "rgba:" + raw}) ||
        !run({"/usr/bin/convert", path + "[0]", "-format", "%w %h", "info:" + size}))
        return std::nullopt;
    Rgba image;
    std::ifstream in(size);
    in >> image.width >> image.height;
    image.pixels = readFile(raw);
    // A size file that does not match the raw byte count gives nothing.
    if (image.pixels.size() != size_t(image.width) * image.height * 4)
        return std::nullopt;
    return image;
}

// A repeatable picture: a sine-shaded sky, a disc of radius 0.2 centred at (0.6, 0.4) in relative
// units, and grain from -4 to 4 drawn from a linear congruential sequence seeded with 12345. Each
// row is stored blue, green, red, as a 24-bit DIB holds it.
imgctl::Dib makePhoto(int width, int height) {
    imgctl::Dib dib;
    imgctl::allocate(dib, width, height, 24);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = dib.row(y);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245 + 12345;
            const double fx = double(x) / width, fy = double(y) / height;
            const double sky = 0.5 + 0.5 * std::sin(fx * 6.0 + fy * 2.0);
            const bool disc = (fx - 0.6) * (fx - 0.6) + (fy - 0.4) * (fy - 0.4) < 0.04;
            const int grain = int((noise >> 16) % 9) - 4;
            const double r = disc ? 200 + 40 * fy : 60 + 150 * sky * fy;
            const double g = disc ? 80 + 60 * fx : 90 + 120 * (1 - fy) * sky;
            const double b = disc ? 40 : 120 + 110 * fx;
            row[3 * x + 0] = uint8_t(std::clamp(int(b) + grain, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(int(g) + grain, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(int(r) + grain, 0, 255));
        }
    }
    return dib;
}

int32_t loadImage(const std::string& path) {
    const int32_t handle = ToDIB(path.c_str());
    // Only successful loads are checked against IsImageFile, and a failed load returns 0 without
    // checks.
    if (handle) {
        EXPECT_EQ(IsImageFile(path.c_str()), 1) << path << " loads but does not probe as an image";
    }
    return handle;
}

int32_t loadThroughFile(const imgctl::Dib& dib, const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    // The Dib reaches the handle API as a BMP file in dir, so every load goes through ToDIB.
    writeFile(path, imgctl::encodeBmp(dib));
    return loadImage(path);
}

std::optional<Rgba> pixelsOf(int32_t handle, const TempDir& dir) {
    const std::string path = dir.file("pixels-of.png");
    // Exports through DIBtoPNG with last argument 0 and reads the file back, so handle contents
    // are compared as RGBA.
    if (DIBtoPNG(path.c_str(), handle, 0) != 1)
        return std::nullopt;
    return readPngRgba(path);
}

// Peak signal-to-noise ratio over colour channels, with alpha skipped. Different sizes give 0 and
// identical pixels give 99. For example, a mean squared error of 650.25, which is 255² / 100,
// gives 10 · log10(100) = 20 dB.
double psnr(const Rgba& a, const Rgba& b) {
    if (a.width != b.width || a.height != b.height)
        return 0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
        ++count;
    }
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

// Looks only in /usr/bin, the same place run spawns from.
bool haveTool(const std::string& name) {
    return access(("/usr/bin/" + name).c_str(), X_OK) == 0;
}

// args must not be empty, since the program name gets /usr/bin prefixed. stdout and stderr go to
// /dev/null. The result is true only when the tool exits normally with status 0.
bool run(std::vector<std::string> args) {
    args[0] = "/usr/bin/" + args[0];
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Rgba onWhite(const Rgba& image) {
    Rgba out = image;
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        const int a = out.pixels[i + 3];
        for (int c = 0; c < 3; ++c)
            out.pixels[i + c] = uint8_t((out.pixels[i + c] * a + 255 * (255 - a) + 127) / 255);
        out.pixels[i + 3] = 255;
    }
    return out;
}

// Sizes that differ give 256, more than any channel can differ. Alpha counts like the colour
// channels.
int maxDifference(const Rgba& a, const Rgba& b) {
    if (a.width != b.width || a.height != b.height)
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

}  // namespace imgtest
