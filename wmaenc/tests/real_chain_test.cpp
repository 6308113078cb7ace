// libDaskoro.so loaded by absolute path as the GUI does, with the real
// libwmaudsdk.so beside it.
#include "daskoro.h"

#include "child_process.h"
#include "temp_dir.h"
#include "wave_test_data.h"
#include "wma_probe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <chrono>
#include <thread>

using namespace wavetest;
using namespace std::chrono_literals;

namespace {

// What a tool writes to a pipe, where it cannot seek back to fix the header.
std::vector<uint8_t> pipeOutput(std::vector<std::string> args) {
    std::string out;
    // On failure the test is marked failed but goes on with an empty vector, and the caller's
    // ASSERT_GT on the header size then stops that case alone.
    if (!testprocess::captureOutput(args, out)) {
        ADD_FAILURE() << args[0] << " (installed by scripts/setup) did not run";
        return {};
    }
    return {out.begin(), out.end()};
}

// Holds the dlopen handle and one pointer per exported function, each typed with decltype from its
// daskoro.h declaration, so the calls below are type-checked against the header's signatures.
struct Daskoro {
    void* handle = nullptr;
    decltype(&dsko_init) init = nullptr;
    decltype(&dsko_free) free = nullptr;
    decltype(&dsko_encodeOpen) encodeOpen = nullptr;
    decltype(&dsko_encodeStart) encodeStart = nullptr;
    decltype(&dsko_encodeStop) encodeStop = nullptr;
    decltype(&dsko_getEncodeState) getEncodeState = nullptr;
    decltype(&dsko_getEncodeResult) getEncodeResult = nullptr;
    decltype(&dsko_debug) debug = nullptr;

    // Looks name up in handle, which must already be open, and casts the result to the member's
    // own pointer type; an absent symbol leaves nullptr, which SetUp checks.
    template <typename F>
    void bind(F& fn, const char* name) {
        fn = reinterpret_cast<F>(dlsym(handle, name));
    }
};

class RealChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW binds every symbol at load, so an unresolved symbol in the library or in what
        // it depends on fails here with dlerror's text rather than at the first call; RTLD_LOCAL
        // keeps its symbols out of the global namespace.
        m_lib.handle = dlopen(KELVARRO_BIN_DIR "/libDaskoro.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_lib.handle, nullptr) << dlerror();
        m_lib.bind(m_lib.init, "dsko_init");
        m_lib.bind(m_lib.free, "dsko_free");
        m_lib.bind(m_lib.encodeOpen, "dsko_encodeOpen");
        m_lib.bind(m_lib.encodeStart, "dsko_encodeStart");
        m_lib.bind(m_lib.encodeStop, "dsko_encodeStop");
        m_lib.bind(m_lib.getEncodeState, "dsko_getEncodeState");
        m_lib.bind(m_lib.getEncodeResult, "dsko_getEncodeResult");
        m_lib.bind(m_lib.debug, "dsko_debug");
        // ASSERT_NE returns from SetUp at the first null pointer, so init below runs only when all
        // eight entry points were found.
        for (void* fn :
             {(void*)m_lib.init, (void*)m_lib.free, (void*)m_lib.encodeOpen,
              (void*)m_lib.encodeStart, (void*)m_lib.encodeStop, (void*)m_lib.getEncodeState,
              (void*)m_lib.getEncodeResult, (void*)m_lib.debug})
            ASSERT_NE(fn, nullptr);
        // Defaults every test starts from; WavBecomesWmaOfTheAskedShape expects 128000 bit/s from
        // OutputBitrate 128 and overrides rate and channels per case.
        m_lib.init();
        m_options.OutputBitrate = 128;
        m_options.OutputSampleRate = 44100;
        m_options.OutputChannels = 2;
        m_options.OutputMode = 1;
    }
    // free runs before dlclose, while the library's code is still mapped; if dlopen failed there
    // is nothing to release.
    void TearDown() override {
        if (m_lib.handle) {
            m_lib.free();
            dlclose(m_lib.handle);
        }
    }

    // Opens, starts, then polls every 5 ms until getEncodeState returns 0 or 60 s pass, and
    // returns getEncodeResult; a refused open returns -1 without starting, which the failure tests
    // expect. encodeOpen also fills m_info with the source's format.
    int32_t encode(const std::string& wavPath, const std::string& wmaPath) {
        if (m_lib.encodeOpen(wavPath.c_str(), wmaPath.c_str(), &m_info, &m_options) != 1)
            return -1;
        EXPECT_EQ(m_lib.encodeStart(), 1);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        uint32_t bytes = 0;
        // bytes receives the count of data bytes read so far, which the tests compare with the
        // data size; 0 is taken as no run in progress.
        while (m_lib.getEncodeState(&bytes) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return m_lib.getEncodeResult();
    }

    Daskoro m_lib;
    TempDir m_dir;
    WmaOptions m_options{};
    EncodeInfo m_info{};
};

// m_info and the byte count describe the source, so for the first case 2.5 s × 44100 × 2 channels
// × 2 bytes = 441000 is expected whatever output shape is asked; the second case resamples and
// upmixes, the third resamples and downmixes.
TEST_F(RealChainTest, WavBecomesWmaOfTheAskedShape) {
    struct Case {
        const char* what;
        Format in;
        int32_t rateHz;
        int32_t channels;
    };
    const Case cases[] = {
        {"16-bit stereo 44.1 kHz", {kTagPcm, 2, 44100, 16}, 44100, 2},
        {"mono 22050 Hz converted", {kTagPcm, 1, 22050, 16}, 44100, 2},
        {"stereo to 32 kHz mono", {kTagPcm, 2, 44100, 16}, 32000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double seconds = 2.5;
        const auto samples = sineSamples(c.in, seconds);
        const std::string wavPath = m_dir.write("source.wav", wavFile(c.in, samples));
        const std::string wmaPath = m_dir.file("曲 1.wma");
        m_options.OutputSampleRate = c.rateHz;
        m_options.OutputChannels = c.channels;
        ASSERT_EQ(encode(wavPath, wmaPath), DSKO_RESULT_COMPLETED);
        EXPECT_EQ(m_info.Channels, c.in.channels);
        EXPECT_EQ(m_info.BitsPerSample, c.in.bits);
        EXPECT_EQ(m_info.SamplesPerSec, int32_t(c.in.rateHz));
        EXPECT_EQ(m_info.DataBytes, int32_t(samples.size()));
        uint32_t bytes = 0;
        EXPECT_EQ(m_lib.getEncodeState(&bytes), 0);
        EXPECT_EQ(bytes, samples.size());

        const WmaProbe probe = probeWma(wmaPath);
        ASSERT_TRUE(probe.opened);
        EXPECT_EQ(probe.codec, "wmav2");
        EXPECT_EQ(probe.sampleRateHz, c.rateHz);
        EXPECT_EQ(probe.channels, c.channels);
        EXPECT_EQ(probe.bitRate, 128000);
        EXPECT_NEAR(probe.durationSeconds, seconds, 0.05);
        EXPECT_NEAR(probe.zeroCrossings / seconds, 440, 20);
        // entries lists hidden names too, so this also proves no temporary file is left beside the
        // output.
        EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"source.wav", "曲 1.wma"}));
    }
}

TEST_F(RealChainTest, TextsReachTheFile) {
    std::strcpy(m_options.TitleText, "タイトル");
    std::strcpy(m_options.AuthorText, "Someone");
    std::strcpy(m_options.DescriptionText, "about it");
    m_options.UseDrm = 1;
    const Format f{kTagPcm, 2, 44100, 16};
    ASSERT_EQ(encode(m_dir.write("a.wav", wavFile(f, sineSamples(f, 0.5))), m_dir.file("a.wma")),
              DSKO_RESULT_COMPLETED);
    WmaProbe probe = probeWma(m_dir.file("a.wma"), false);
    EXPECT_EQ(probe.metadata["title"], "タイトル");
    EXPECT_EQ(probe.metadata["artist"], "Someone");
    EXPECT_EQ(probe.metadata["comment"], "about it");
    EXPECT_EQ(probe.metadata.count("copyright"), 0u);
}

TEST_F(RealChainTest, FailuresLeaveNoOutput) {
    const Format f{kTagPcm, 2, 44100, 16};
    // Formats the writer refuses fail at the open.
    auto adpcm = formatRecord(f);
    // The first byte of the fmt record is the low byte of the format tag; 2 makes it no longer
    // PCM, and the data holds only four bytes.
    adpcm[0] = 2;
    EXPECT_EQ(encode(m_dir.write("adpcm.wav", riffFile({{"fmt ", adpcm}, {"data", {1, 2, 3, 4}}})),
                     m_dir.file("adpcm.wma")),
              -1);
    // An output rate outside what the writer takes, restored right after so the next failure comes
    // from the path alone.
    m_options.OutputSampleRate = 96000;
    EXPECT_EQ(encode(m_dir.write("ok.wav", wavFile(f, sineSamples(f, 0.1))), m_dir.file("ok.wma")),
              -1);
    m_options.OutputSampleRate = 44100;
    // Reuses ok.wav from the previous step; the folder named in the output path is never created.
    EXPECT_EQ(encode(m_dir.file("ok.wav"), m_dir.file("missing folder/ok.wma")), -1);

    // Only the two inputs remain: none of the three refused opens left an output or a temporary
    // file.
    EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"adpcm.wav", "ok.wav"}));
    EXPECT_EQ(m_lib.debug(), 0);
}

// headerBytes counts everything before the samples: 12 for RIFF, 24 for the fmt chunk and 8 for
// the data header make the usual 44. The third case declares 400000 data bytes but holds 0.5 s ×
// 44100 × 4 = 88200, with a RIFF size of 4 + 24 + 8 + 400000 to match the claim.
TEST_F(RealChainTest, DataCutByTheEndOfTheFileEncodesWhatIsThere) {
    const Format f{kTagPcm, 2, 44100, 16};
    const auto half = sineSamples(f, 0.5);
    struct Case {
        const char* what;
        std::vector<uint8_t> wav;
        double seconds;
        size_t headerBytes = 44;
    };
    const Case cases[] = {
        // sox cannot go back to fix the sizes on a pipe and leaves 0x7ffff000
        {"sox to a pipe",
         pipeOutput({"sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "wav", "-",
                     "synth", "0.75", "sine", "440"}),
         0.75},
        // ffmpeg leaves 0xffffffff in both the RIFF and the data size, after a LIST chunk
        {"ffmpeg to a pipe",
         pipeOutput({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=0.75", "-ac", "2", "-f", "wav", "-"}),
         0.75, 78},
        {"recording cut short",
         riffFile({{"fmt ", formatRecord(f)}, {"data", half, 400000}}, "WAVE", 4 + 24 + 8 + 400000),
         0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.wav.size(), c.headerBytes);
        const std::string wavPath = m_dir.write("cut.wav", c.wav);
        const std::string wmaPath = m_dir.file("cut.wma");
        ASSERT_EQ(encode(wavPath, wmaPath), DSKO_RESULT_COMPLETED);
        // Bytes actually in the file rather than the declared size, 88200 for the cut recording,
        // so the encoder must count to the end of the file instead of trusting the header.
        const auto present = uint32_t(c.wav.size() - c.headerBytes);
        EXPECT_EQ(uint32_t(m_info.DataBytes), present);
        uint32_t bytes = 0;
        EXPECT_EQ(m_lib.getEncodeState(&bytes), 0);
        EXPECT_EQ(bytes, present);
        const WmaProbe probe = probeWma(wmaPath);
        ASSERT_TRUE(probe.opened);
        EXPECT_NEAR(probe.durationSeconds, c.seconds, 0.05);
    }
}

// A stopped run leaves nothing that ends early under the output path, where
// a player would take it for the whole piece; an earlier file stays.
TEST_F(RealChainTest, StoppedRunLeavesNoPartialFile) {
    // A 30 s source keeps the run going long enough that encodeStop arrives before the encode
    // ends.
    const Format f{kTagPcm, 2, 44100, 16};
    const std::string wavPath = m_dir.write("long.wav", wavFile(f, sineSamples(f, 30)));
    // The first pass leaves no long.wma, so the second pass writes the three bytes old first and
    // checks the stopped run kept them.
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "new file");
        if (earlier)
            m_dir.write("long.wma", {'o', 'l', 'd'});
        ASSERT_EQ(
            m_lib.encodeOpen(wavPath.c_str(), m_dir.file("long.wma").c_str(), &m_info, &m_options),
            1);
        ASSERT_EQ(m_lib.encodeStart(), 1);
        EXPECT_EQ(m_lib.encodeStop(), 1);
        EXPECT_EQ(m_lib.getEncodeState(nullptr), 0);
        EXPECT_EQ(m_lib.getEncodeResult(), DSKO_RESULT_STOPPED);
        if (earlier) {
            EXPECT_EQ(m_dir.entries(), (std::vector<std::string>{"long.wav", "long.wma"}));
            std::ifstream old(m_dir.file("long.wma"));
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
        } else {
            EXPECT_EQ(m_dir.entries(), std::vector<std::string>{"long.wav"});
        }
    }
}

}  // namespace
