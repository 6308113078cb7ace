// Figures for the player library on one MP3 file: decode speed as a multiple
// of real time, CPU share while playing, and the delay from play and from
// seek to the first audio handed to the device.
//
// usage: vexmur_bench <file.mp3> [playSeconds] [same file without Xing header]

#include "audio_output.h"
#include "decoder.h"
#include "player.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace vexmur;
using Clock = std::chrono::steady_clock;

namespace {

// Passes everything to the real output and notes when the first audio after
// a clear arrives.
class TimingOutput final : public AudioOutput {
public:
    explicit TimingOutput(std::unique_ptr<AudioOutput> inner) : m_inner(std::move(inner)) {}

    bool configure(int rate, int channels) override { return m_inner->configure(rate, channels); }
    void write(const float* frames, size_t count) override {
        // A default time_point means nothing has been written yet, so only the first write after
        // start or after clear() records the time.
        if (m_firstWrite.load() == Clock::time_point{})
            m_firstWrite = Clock::now();
        m_inner->write(frames, count);
    }
    void flush() override { m_inner->flush(); }
    double pendingSeconds() override { return m_inner->pendingSeconds(); }
    double playedSeconds() override { return m_inner->playedSeconds(); }
    void setPaused(bool paused) override { m_inner->setPaused(paused); }
    void clear() override {
        m_firstWrite = Clock::time_point{};
        m_inner->clear();
    }
    bool failed() override { return m_inner->failed(); }

    // Static so the main thread can read it without a handle to the instance built inside the
    // Player's factory; atomic because the output's writer thread stores it while main loads it.
    static std::atomic<Clock::time_point> m_firstWrite;

private:
    std::unique_ptr<AudioOutput> m_inner;
};

std::atomic<Clock::time_point> TimingOutput::m_firstWrite;

// User plus system time of the whole process, all threads included, in seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Milliseconds from start until the first audio is handed over.
double msUntilFirstWrite(Clock::time_point start) {
    // Polls every 200 µs with no timeout, so it waits until some write has stamped the time; a
    // stamp not reset by clear() since an earlier write is returned at once.
    while (TimingOutput::m_firstWrite.load() == Clock::time_point{})
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::chrono::duration<double, std::milli>(TimingOutput::m_firstWrite.load() - start)
        .count();
}

void printLatency(const char* what, std::vector<double> ms) {
    // Sorted copy; with 15 runs, ms[15 / 2] is ms[7], the middle value, and back() is the maximum.
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s median %6.2f ms   max %6.2f ms   (%zu runs, goal < 50 ms)\n", what,
                ms[ms.size() / 2], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.mp3> [playSeconds]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    // At least 1 s of measured playing, 10 s by default; a third argument names the same track
    // without a Xing header.
    const int playSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const std::string noXingPath = argc > 3 ? argv[3] : std::string();

    // 1. Decode speed.
    OpenError error;
    // The timing covers opening, which for this file includes measuring its length.
    const auto openStart = Clock::now();
    auto decoder = openDecoder(path, error);
    if (!decoder) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    const double openSeconds = secondsSince(openStart);
    const auto& info = decoder->info();
    const double trackSeconds = double(info.totalFrames) / info.sampleRateHz;
    std::vector<float> buffer(4096 * info.channels);
    const auto decodeStart = Clock::now();
    int64_t frames = 0;
    // Reads up to 4096 frames per call until the decoder returns 0; for example, a 200 s track
    // decoded in 0.5 s prints 400x real time.
    for (size_t got; (got = decoder->read(buffer.data(), 4096)) > 0;)
        frames += static_cast<int64_t>(got);
    const double decodeSeconds = secondsSince(decodeStart);
    std::printf("track: %s, %.1f s, %d Hz\n", info.formatName.c_str(), trackSeconds,
                info.sampleRateHz);
    std::printf("open (length measured)      %8.1f ms\n", openSeconds * 1000);
    std::printf("decode                      %8.2f s   = %.0fx real time (%lld frames)\n",
                decodeSeconds, trackSeconds / decodeSeconds, static_cast<long long>(frames));
    // Frees the first decoder before timing the open of the copy without a header, whose decoder
    // is dropped at once.
    decoder.reset();
    if (!noXingPath.empty()) {
        const auto scanStart = Clock::now();
        if (openDecoder(noXingPath, error))
            std::printf("open without Xing (scan)    %8.1f ms\n", secondsSince(scanStart) * 1000);
    }

    // 2. Latency and CPU share through the player on the real output.
    Player player([] {
        // Falls back to a silent clock when no device opens, and always wraps the output so that
        // writes are timestamped.
        auto inner = openSdlOutput();
        if (!inner) {
            std::printf("output: silent clock (no audio device)\n");
            inner = makeSilentOutput();
        }
        return std::make_unique<TimingOutput>(std::move(inner));
    });
    if (!player.start())
        return 1;
    StreamInfo stream;
    if (player.open(path, stream) != OpenError::None)
        return 1;

    std::vector<double> playMs, seekMs;
    // Fifteen rounds of play and then seek, each step followed by 150 ms of playing.
    for (int run = 0; run < 15; ++run) {
        const auto start = Clock::now();
        player.play();
        playMs.push_back(msUntilFirstWrite(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto seekStart = Clock::now();
        // Seek targets step by 37 s modulo the track length minus one; for a 200 s track, round 3
        // goes to 111 s and round 6 to 222 % 199 = 23 s.
        player.seek(static_cast<int32_t>((run * 37) % std::max(1, int(trackSeconds) - 1)));
        seekMs.push_back(msUntilFirstWrite(seekStart));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    printLatency("play -> first audio", playMs);
    printLatency("seek -> audio at new place", seekMs);

    player.play();
    // Gives playback 500 ms to settle before CPU sampling starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuStart = cpuSeconds();
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(playSeconds));
    // CPU time over wall time, in percent of one core; with several busy threads it can exceed
    // 100.
    const double share = (cpuSeconds() - cpuStart) / secondsSince(wallStart) * 100;
    int32_t position = 0;
    player.state(position);
    std::printf(
        "CPU while playing           %8.2f %% of one core over %d s (position %d s, goal < 2 %%)\n",
        share, playSeconds, position);
    return 0;
}
