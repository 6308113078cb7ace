// Benchmark driver for libimgctl.so.
//   bench_images make <folder> <count> <width> <height>
//       writes <count> photo-like JPEGs (quality 90) into <folder>
//   bench_images convert <png|jpg|bmp|webp|avif> <out folder> <threads> <files...>
//       converts the files the way the GUI's batch job does, spreading them
//       over <threads> workers; prints failures and the time taken.
//       QUALITY sets the JPEG/WebP/AVIF quality (default 75, 80, 60);
//       SYNC=each syncs every file as it is written, SYNC=batch (the default,
//       as the batch job does) defers it to one syncfs of the folder at the end
#include "dib.h"
#include "imgctl.h"
#include "jpeg.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Smooth value noise at a few scales plus sensor grain: compresses like a
// photograph rather than like a flat test card or white noise.
class PhotoMaker {
public:
    // Seeding the generator makes each picture depend only on its seed, so the same seed and size
    // give the same image.
    explicit PhotoMaker(uint32_t seed) : m_random(seed) {}

    // Builds a 24-bit image by adding five grids of random values, each sampled bilinearly at its
    // own scale, onto a base colour, then adding grain to each pixel.
    imgctl::Dib make(int width, int height) {
        imgctl::Dib dib;
        imgctl::allocate(dib, width, height, 24);
        std::vector<std::vector<float>> grids;
        const int cells[] = {4, 16, 64, 256, 1024};
        for (int c : cells) {
            // Each grid has c + 2 points per side, with three values per point (one per channel).
            // Because x < width keeps ix at most c - 1, ix + 1 never passes c.
            std::vector<float> grid(size_t(c + 2) * size_t(c + 2) * 3);
            for (float& v : grid)
                v = float(m_random() % 1000) / 1000.0f;
            grids.push_back(std::move(grid));
        }
        // The weights add up to 220, so a channel can reach 60 + 220 = 280. Values above 255 are
        // clamped when the pixel is written.
        const float weights[] = {110, 55, 25, 12, 18};
        // A xorshift state of zero would stay zero forever; setting the low bit keeps it nonzero.
        uint32_t grain = m_random() | 1;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = dib.row(y);
            for (int x = 0; x < width; ++x) {
                float rgb[3] = {40, 50, 60};
                for (int o = 0; o < 5; ++o) {
                    const int c = cells[o];
                    // Maps the pixel into the grid's cells. With width 1000 and c = 16, x = 500
                    // gives fx = 8.0, which is cell 8 with tx = 0.
                    const float fx = float(x) * float(c) / float(width),
                                fy = float(y) * float(c) / float(height);
                    const int ix = int(fx), iy = int(fy);
                    const float tx = fx - float(ix), ty = fy - float(iy);
                    const size_t side = size_t(c + 2);
                    for (int ch = 0; ch < 3; ++ch) {
                        const auto at = [&](int gx, int gy) {
                            return grids[size_t(o)]
                                        [(size_t(gy) * side + size_t(gx)) * 3 + size_t(ch)];
                        };
                        // Blends along x on the top and bottom edges of the cell, then blends
                        // those two along y.
                        const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
                        const float bottom =
                            at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
                        rgb[ch] += weights[o] * (top + (bottom - top) * ty);
                    }
                }
                // One xorshift step per pixel. Its low three bytes each give one channel a grain
                // from -5 to 5.
                grain ^= grain << 13;
                grain ^= grain >> 17;
                grain ^= grain << 5;
                for (int ch = 0; ch < 3; ++ch) {
                    const int noise = int((grain >> (8 * ch)) % 11) - 5;
                    // Channels are stored in reverse, so rgb[0] goes to byte 2 of the pixel and
                    // rgb[2] to byte 0.
                    row[3 * x + 2 - ch] = uint8_t(std::clamp(int(rgb[ch]) + noise, 0, 255));
                }
            }
        }
        return dib;
    }

private:
    std::mt19937 m_random;
};

// Writes count JPEGs with one worker per hardware thread. There is at least one worker, since
// hardware_concurrency may report 0.
int make(const fs::path& folder, int count, int width, int height) {
    fs::create_directories(folder);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
        workers.emplace_back([&] {
            // next++ hands out each index once across all workers; a worker stops when it draws an
            // index at or past count.
            for (int i = next++; i < count; i = next++) {
                // Seeding with i + 1 ties each picture to its file number, not to whichever worker
                // made it.
                PhotoMaker maker(uint32_t(i) + 1);
                std::vector<uint8_t> jpeg;
                std::string error;
                if (!imgctl::encodeJpeg(maker.make(width, height), 90, false, jpeg, error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    // A failed encode is reported and skipped, and make still returns 0.
                    continue;
                }
                char name[32];
                // Pads the index to three digits, so index 7 gives photo007.jpg.
                std::snprintf(name, sizeof name, "photo%03d.jpg", i);
                // The temporary stream writes the bytes and closes the file at the end of this
                // statement.
                std::ofstream(folder / name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(jpeg.data()),
                           std::streamsize(jpeg.size()));
            }
        });
    }
    for (auto& w : workers)
        w.join();
    return 0;
}

int convert(const std::string& format, const fs::path& outFolder, int threads,
            std::vector<std::string> files) {
    fs::create_directories(outFolder);
    const char* qualityText = std::getenv("QUALITY");
    // QUALITY, when set, applies to every format. Otherwise WebP gets 80, AVIF 60 and JPEG 75; PNG
    // and BMP take no quality.
    const int quality = qualityText        ? std::atoi(qualityText)
                        : format == "webp" ? 80
                        : format == "avif" ? 60
                                           : 75;
    const char* syncText = std::getenv("SYNC");
    // Only the exact text "each" turns per-file sync on; any other value, or no value, keeps the
    // single sync at the end.
    const bool batchSync = !syncText || std::strcmp(syncText, "each") != 0;
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // Each worker makes this call itself before its first conversion, so every file it
            // converts uses the chosen sync mode.
            DIBDeferSync(batchSync ? 1 : 0);
            for (size_t i = next++; i < files.size(); i = next++) {
                // The output is named after the input's stem plus the format, so a/b/pic.jpeg
                // converted to webp becomes <out folder>/pic.webp.
                const std::string out =
                    (outFolder / fs::path(files[i]).stem()).string() + "." + format;
                // A zero handle leaves ok at 0, so a file that fails to load is counted and
                // reported like a failed write.
                const int32_t handle = ToDIB(files[i].c_str());
                int ok = 0;
                if (handle) {
                    if (format == "png")
                        ok = DIBtoPNG(out.c_str(), handle, 0);
                    else if (format == "jpg")
                        ok = DIBtoJPG(out.c_str(), handle, quality, 0);
                    else if (format == "webp")
                        ok = DIBtoWEBP(out.c_str(), handle, quality, 0);
                    else if (format == "avif")
                        ok = DIBtoAVIF(out.c_str(), handle, quality);
                    else
                        ok = DIBtoBMP(out.c_str(), handle);
                }
                if (!ok) {
                    ++failures;
                    std::fprintf(stderr, "%s: %s\n", files[i].c_str(), DIBLastError());
                }
                // The handle is released on every pass, whether or not the conversion worked.
                DeleteDIB(handle);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // Once all workers have joined, one syncfs flushes the file system that holds the out folder.
    // Failing to open the folder or to sync counts as one failure.
    if (batchSync) {
        const int fd = ::open(outFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) {
            std::perror("syncfs");
            ++failures;
        }
        if (fd >= 0)
            ::close(fd);
    }
    // The time covers the conversions and the final sync.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("converted %zu files to %s (quality %d, sync %s) in %.2f s, %d failed\n",
                files.size(), format.c_str(), quality, batchSync ? "once" : "each file", seconds,
                failures.load());
    // Exits with 1 if any file, or the final sync, failed.
    return failures ? 1 : 0;
}

}  // namespace

// make takes exactly four arguments. convert needs a format, a folder and a thread count; with no
// files it converts nothing, and a thread count below 1 or not a number becomes 1.
int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "make") == 0)
        return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc >= 5 && std::strcmp(argv[1], "convert") == 0)
        return convert(argv[2], argv[3], std::max(1, std::atoi(argv[4])), {argv + 5, argv + argc});
    std::fprintf(stderr,
                 "usage: bench_images make <folder> <count> <width> <height>\n"
                 "       bench_images convert <png|jpg|bmp|webp|avif> <out folder> <threads> "
                 "<files...>\n");
    return 2;
}
