// Decodes one file through the player's decoder as fast as it goes, without
// output: the decoding cost alone, to set beside other decoders' on the same
// file.  Prints seconds, the multiple of real time and peak memory.
//
// usage: vexmur_decode_bench <file>

#include "decoder.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    vexmur::OpenError error = vexmur::OpenError::None;
    auto decoder = vexmur::openDecoder(argv[1], error);
    if (!decoder) {
        std::fprintf(stderr, "%s: cannot open (%d)\n", argv[1], static_cast<int>(error));
        return 1;
    }
    const auto& info = decoder->info();
    std::vector<float> buffer(4096 * static_cast<size_t>(info.channels));
    int64_t frames = 0;
    size_t got = 0;
    while ((got = decoder->read(buffer.data(), 4096)) > 0)
        frames += static_cast<int64_t>(got);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double length = double(frames) / info.sampleRateHz;
    std::printf("%-12s %8.2f s  %6.0fx real time  peak %6.1f MiB  (%s, %.0f s decoded)\n",
                "libVexmur", seconds, length / seconds, usage.ru_maxrss / 1024.0,
                info.formatName.c_str(), length);
    return 0;
}
