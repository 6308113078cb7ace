// Helpers shared by the imgctl tests: a scratch folder, an independent PNG
// reader, ImageMagick as an outside reader, and generated test pictures.
#pragma once

#include "dib.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace imgtest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // RGBA, rows packed top-down

    const uint8_t* at(int x, int y) const { return pixels.data() + (size_t(y) * width + x) * 4; }
    bool operator==(const Rgba&) const = default;
};

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Plain libpng read with 16-bit samples cut to their high byte, everything
// expanded to RGBA; nullopt when libpng refuses the file.
std::optional<Rgba> readPngRgba(const std::string& path);

// The image as ImageMagick decodes it, 8-bit RGBA; nullopt when `convert`
// is not installed or fails.
bool haveImageMagick();
std::optional<Rgba> readWithImageMagick(const std::string& path);

// A smooth, photo-like 24-bit picture with edges and fine texture.
imgctl::Dib makePhoto(int width, int height);

// ToDIB, and a check that a file that loads also probes as an image: drop
// intake sorts files by IsImageFile.
int32_t loadImage(const std::string& path);

// Writes dib as a BMP file in dir and loads it through loadImage.
int32_t loadThroughFile(const imgctl::Dib& dib, const TempDir& dir, const std::string& name);

// The pixels of an image handle, taken through a PNG export.
std::optional<Rgba> pixelsOf(int32_t handle, const TempDir& dir);

double psnr(const Rgba& a, const Rgba& b);

// Whether a reference tool is installed in /usr/bin.
bool haveTool(const std::string& name);

// Runs a tool from /usr/bin with its output silenced; true on exit status 0.
bool run(std::vector<std::string> args);

// The picture a viewer shows: transparency composed over white.
Rgba onWhite(const Rgba& image);

// The largest difference of any sample; 256 when the sizes differ.
int maxDifference(const Rgba& a, const Rgba& b);

}  // namespace imgtest
