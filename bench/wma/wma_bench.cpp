// Encodes a long 44.1 kHz stereo WAV to WMA at 128 kbit/s through
// libDaskoro.so (loaded with dlopen, as the GUI does) and through
// `ffmpeg -c:a wmav2`, each in its own process, and prints wall time and
// peak resident memory of both, for a short and a long source.
//
// Then transcodes a FLAC of the same tone (written by `flac`) to MP3 V2,
// Opus 128 kbit/s and AAC 192 kbit/s through dsko_transcode beside ffmpeg
// with the same settings, for a short and a long (default 60-minute) source.
//
// Each tool runs --repeat times, alternating, and the fastest run counts:
// on a shared machine the slower runs measure the neighbours.
//
//   wma_bench [--minutes N] [--short-minutes N] [--flac-minutes N] [--repeat N]
//             [--dir DIR] [--skip-wma 1] [--skip-transcode 1]
#include "daskoro.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// The generated WAV's format, also written into its header.
constexpr uint32_t kRateHz = 44100;
constexpr uint16_t kChannels = 2;

// Little-endian writers for the RIFF header fields; put32 writes the low half first.
void put16(FILE* f, uint32_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}
void put32(FILE* f, uint32_t v) {
    put16(f, v & 0xFFFF);
    put16(f, v >> 16);
}

// A 16-bit stereo WAV of a slowly sweeping tone with a little noise, so the
// encoder has real work to do.
bool makeWav(const std::string& path, double minutes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Both counts fit 32 bits only below about 405 minutes at 4 bytes per frame; one minute is
    // 2,646,000 frames and 10,584,000 data bytes.
    const uint32_t frames = uint32_t(minutes * 60 * kRateHz);
    const uint32_t dataBytes = frames * kChannels * 2;
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after this field: the 36 header bytes that follow, plus the
    // samples.
    put32(f, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // A 16-byte PCM format chunk: format 1, the channel count, the rate, a byte rate of 176400, a
    // block align of 4 and 16 bits per sample.
    put32(f, 16);
    put16(f, 1);
    put16(f, kChannels);
    put32(f, kRateHz);
    put32(f, kRateHz * kChannels * 2);
    put16(f, kChannels * 2);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, dataBytes);
    std::vector<int16_t> block;
    uint32_t noise = 1;
    double phase = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        // Pitch sweeps between 220 and 880 Hz; sin(i * 1e-5) completes a cycle every 628,319
        // frames, about 14.2 s.
        const double hz = 220 + 660 * (0.5 + 0.5 * std::sin(i * 1e-5));
        phase += 2 * M_PI * hz / kRateHz;
        // A linear congruential generator; its top 12 bits, taken signed, give n in [-1, 1) scaled
        // to ±0.05, so the noise term adds at most ±150 to a sample.
        noise = noise * 1664525u + 1013904223u;
        const double n = (int32_t(noise) >> 20) / 2048.0 * 0.05;
        block.push_back(int16_t(12000 * std::sin(phase) + 3000 * n));
        // The right channel runs at 1.5 times the left channel's phase, with the noise inverted.
        block.push_back(int16_t(12000 * std::sin(phase * 1.5) - 3000 * n));
        // Samples go out in blocks of 65536 (32768 frames), with the remainder written after the
        // loop.
        if (block.size() >= 65536) {
            std::fwrite(block.data(), 2, block.size(), f);
            block.clear();
        }
    }
    std::fwrite(block.data(), 2, block.size(), f);
    // Success also requires fclose to flush the buffered tail.
    return std::fclose(f) == 0;
}

// The child side: one encoding through the library, polled as the GUI does
// (but every 5 ms, so polling adds no idle time to the figure).
int encodeWithDaskoro(const char* wavPath, const char* wmaPath) {
    // Runs in the child started with --encode, so loading, encoding and freeing all fall inside
    // the measured process.
    void* lib = dlopen(KELVARRO_BIN_DIR "/libDaskoro.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto init = reinterpret_cast<decltype(&dsko_init)>(dlsym(lib, "dsko_init"));
    auto free = reinterpret_cast<decltype(&dsko_free)>(dlsym(lib, "dsko_free"));
    auto open = reinterpret_cast<decltype(&dsko_encodeOpen)>(dlsym(lib, "dsko_encodeOpen"));
    auto start = reinterpret_cast<decltype(&dsko_encodeStart)>(dlsym(lib, "dsko_encodeStart"));
    auto state =
        reinterpret_cast<decltype(&dsko_getEncodeState)>(dlsym(lib, "dsko_getEncodeState"));
    auto result =
        reinterpret_cast<decltype(&dsko_getEncodeResult)>(dlsym(lib, "dsko_getEncodeResult"));
    // The exit codes show the parent what failed: 2 for loading or symbol lookup, 3 for open or
    // start, 4 for an encoding that did not complete.
    if (!init || !free || !open || !start || !state || !result)
        return 2;
    init();
    WmaOptions options{};
    options.OutputBitrate = 128;
    options.OutputSampleRate = 44100;
    options.OutputChannels = 2;
    options.OutputMode = 1;
    EncodeInfo info{};
    if (open(wavPath, wmaPath, &info, &options) != 1 || start() != 1)
        return 3;
    uint32_t bytes = 0;
    // Polls until the state reads 0, sleeping 5 ms between polls.
    while (state(&bytes) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int rc = result();
    free();
    return rc == DSKO_RESULT_COMPLETED ? 0 : 4;
}

// The child side of a transcoding: one dsko_transcode call.
int transcodeWithDaskoro(const char* input, const char* output, int format, int bitrate,
                         int quality) {
    void* lib = dlopen(KELVARRO_BIN_DIR "/libDaskoro.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto transcode = reinterpret_cast<decltype(&dsko_transcode)>(dlsym(lib, "dsko_transcode"));
    if (!transcode)
        return 2;
    // Format, bitrate and quality arrive as integers parsed from the parent's --transcode
    // arguments.
    const TranscodeOptions options{format, bitrate, quality};
    char message[512] = {};
    const int rc = transcode(input, output, &options, nullptr, nullptr, message, sizeof message);
    // The library's message goes to stderr; the parent's report shows only that the run failed.
    if (rc != DSKO_RESULT_COMPLETED)
        std::fprintf(stderr, "%s\n", message);
    return rc == DSKO_RESULT_COMPLETED ? 0 : 4;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
};

// posix_spawnp looks the program up on PATH, so ffmpeg and flac come from there; the child
// inherits this environment and these standard streams.
Run spawnAndMeasure(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    // Wall time includes spawning; a failed spawn or wait leaves ok false and the figures at zero.
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // ru_maxrss from wait4 is this child's own peak, in KiB on Linux.
    run.peakKiB = usage.ru_maxrss;
    // Only a normal exit with status 0 counts as success.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Fastest time; peak memory as the largest seen, since it does not vary
// with load.
void keepFastest(Run& best, const Run& run) {
    // A failed run sets seconds to -1, and the check below then ignores every later run, so one
    // failure in any repeat reports the tool as failed.
    if (!run.ok) {
        best.ok = false;
        best.seconds = -1;
        return;
    }
    if (best.seconds < 0)
        return;  // an earlier run failed
    // A fresh Run (ok false, 0 s) takes the first good time as it is, and later runs replace only
    // a slower time; memory keeps the maximum.
    if (!best.ok || run.seconds < best.seconds)
        best.seconds = run.seconds;
    best.peakKiB = std::max(best.peakKiB, run.peakKiB);
    best.ok = true;
}

void report(const char* what, const Run& run) {
    if (run.ok)
        std::printf("  %-28s %8.2f s %10.1f MiB\n", what, run.seconds, run.peakKiB / 1024.0);
    else
        std::printf("  %-28s failed\n", what);
}

}  // namespace

int main(int argc, char** argv) {
    // The same binary serves as the child: the parent re-runs itself with --encode or --transcode,
    // so the library's cost is measured in a fresh process.
    if (argc == 4 && std::strcmp(argv[1], "--encode") == 0)
        return encodeWithDaskoro(argv[2], argv[3]);
    if (argc == 7 && std::strcmp(argv[1], "--transcode") == 0)
        return transcodeWithDaskoro(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                                    std::atoi(argv[6]));

    double minutes = 10, shortMinutes = 1, flacMinutes = 60;
    bool skipWma = false, skipTranscode = false;
    int repeat = 3;
    std::string dir;
    // Options come in name-value pairs; unknown names are skipped along with their value, and a
    // trailing name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes"))
            minutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--short-minutes"))
            shortMinutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--flac-minutes"))
            flacMinutes = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--skip-wma"))
            skipWma = std::atoi(argv[i + 1]) != 0;
        else if (!std::strcmp(argv[i], "--skip-transcode"))
            skipTranscode = std::atoi(argv[i + 1]) != 0;
    }
    // Without --dir, a fresh directory is made under /tmp and removed at the end.
    const bool ownDir = dir.empty();
    if (ownDir) {
        char pattern[] = "/tmp/wma_bench_XXXXXX";
        if (!mkdtemp(pattern))
            return 1;
        dir = pattern;
    }
    // The path under which this binary re-runs itself for the library side.
    const std::string self = fs::canonical("/proc/self/exe").string();

    if (!skipWma)
        std::printf(
            "WAV (44.1 kHz, 16-bit stereo) to WMA at 128 kbit/s; one process per run, "
            "best of %d\n  %-28s %10s %14s\n",
            repeat, "", "wall", "peak RSS");
    // Takes the short source and then the long one; in.wav is rewritten for each.
    for (const double m : {shortMinutes, minutes}) {
        if (skipWma)
            break;
        const std::string wav = dir + "/in.wav";
        if (!makeWav(wav, m)) {
            std::fprintf(stderr, "cannot write %s\n", wav.c_str());
            return 1;
        }
        std::printf("%.1f-minute source (%.1f MB):\n", m, fs::file_size(wav) / 1e6);
        Run daskoro, ffmpeg;
        // Library and ffmpeg alternate within each repeat, so both meet the same load over time.
        for (int i = 0; i < repeat; ++i) {
            keepFastest(daskoro, spawnAndMeasure({self, "--encode", wav, dir + "/daskoro.wma"}));
            keepFastest(ffmpeg,
                        spawnAndMeasure({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav,
                                         "-c:a", "wmav2", "-b:a", "128k", dir + "/ffmpeg.wma"}));
        }
        report("libDaskoro.so", daskoro);
        report("ffmpeg -c:a wmav2", ffmpeg);
        // Ratios above 1 mean the library is slower, or uses more memory, than ffmpeg.
        if (daskoro.ok && ffmpeg.ok)
            std::printf("  %-28s %8.2fx %12.2fx\n", "ratio", daskoro.seconds / ffmpeg.seconds,
                        double(daskoro.peakKiB) / double(ffmpeg.peakKiB));
    }
    struct Target {
        const char* what;
        const char* extension;
        int format, bitrate, quality;
        std::vector<std::string> ffmpegCodec;
    };
    // MP3 is requested by quality (V2) with bitrate 0; Opus and AAC are requested by bitrate with
    // quality 0.
    const Target targets[] = {
        {"MP3 V2", ".mp3", DSKO_FORMAT_MP3, 0, 2, {"-c:a", "libmp3lame", "-q:a", "2"}},
        {"Opus 128k", ".opus", DSKO_FORMAT_OPUS, 128, 0, {"-c:a", "libopus", "-b:a", "128k"}},
        {"AAC 192k", ".m4a", DSKO_FORMAT_AAC, 192, 0, {"-c:a", "aac", "-b:a", "192k"}},
    };
    if (!skipTranscode)
        std::printf(
            "FLAC (44.1 kHz, 16-bit stereo, from `flac`) through dsko_transcode beside "
            "ffmpeg; best of %d\n  %-28s %10s %14s\n",
            repeat, "", "wall", "peak RSS");
    for (const double m : {shortMinutes, flacMinutes}) {
        if (skipTranscode)
            break;
        const std::string wav = dir + "/in.wav";
        const std::string flac = dir + "/in.flac";
        // The FLAC source comes from the flac tool, whose run time is not reported; the WAV is
        // deleted once the FLAC exists.
        if (!makeWav(wav, m) || !spawnAndMeasure({"flac", "-s", "-f", "-o", flac, wav}).ok) {
            std::fprintf(stderr, "cannot write %s\n", flac.c_str());
            return 1;
        }
        fs::remove(wav);
        std::printf("%.1f-minute FLAC (%.1f MB):\n", m, fs::file_size(flac) / 1e6);
        for (const Target& t : targets) {
            Run daskoro, ffmpeg;
            const std::string ours = dir + "/daskoro" + t.extension;
            const std::string theirs = dir + "/ffmpeg" + t.extension;
            for (int i = 0; i < repeat; ++i) {
                keepFastest(daskoro, spawnAndMeasure(
                                         {self, "--transcode", flac, ours, std::to_string(t.format),
                                          std::to_string(t.bitrate), std::to_string(t.quality)}));
                std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error",
                                                 "-y",     "-i",       flac};
                args.insert(args.end(), t.ffmpegCodec.begin(), t.ffmpegCodec.end());
                args.push_back(theirs);
                keepFastest(ffmpeg, spawnAndMeasure(args));
            }
            std::printf(" %s\n", t.what);
            report("dsko_transcode", daskoro);
            report("ffmpeg", ffmpeg);
            if (daskoro.ok && ffmpeg.ok)
                std::printf("  %-28s %8.2fx %12.2fx\n", "ratio", daskoro.seconds / ffmpeg.seconds,
                            double(daskoro.peakKiB) / double(ffmpeg.peakKiB));
            // Both outputs are deleted after each target, so only one pair exists at a time.
            fs::remove(ours);
            fs::remove(theirs);
        }
    }
    // The bench's own directory is removed entirely; in a given directory only the sources and WMA
    // outputs named here are removed, since the transcode outputs are already gone.
    if (ownDir)
        fs::remove_all(dir);
    else
        for (const char* name : {"/in.wav", "/in.flac", "/daskoro.wma", "/ffmpeg.wma"})
            fs::remove(dir + name);
    return 0;
}
