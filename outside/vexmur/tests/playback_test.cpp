// The exported interface end to end, with SDL's dummy driver (or no device
// at all) standing in for the sound card; both run at real speed.

#include "vexmur.h"
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace vexmur::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Snapshot of one vexmur_getState call: the returned playing flag and the position in whole
// seconds from the out-parameter.
struct State {
    int32_t playing;
    int32_t positionSec;
};

// Seeds the position with -1, so a call that leaves the out-parameter untouched shows up as -1
// rather than as whatever the stack held.
State state() {
    int32_t position = -1;
    const int32_t playing = vexmur_getState(&position);
    return {playing, position};
}

// Polls until the condition holds; false after timeout.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (condition(state()))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // Checks once more after the deadline, so a condition that turns true during the last 20 ms
    // sleep is not reported as a timeout.
    return condition(state());
}

// Runs with SDL's dummy device and with no device at all (an audio driver
// that does not exist), where the library falls back to its silent clock.
class Playback : public ::testing::TestWithParam<const char*> {
protected:
    // setenv with overwrite 1 replaces the value left by the previous parameter run, and it comes
    // before vexmur_init so the chosen driver is in the environment when the library starts.
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", GetParam(), 1);
        ASSERT_EQ(vexmur_init(), VEXMUR_OK);
        // 128 is the largest first field accepted; ArgumentAndOrderErrors shows 129 rejected with
        // VEXMUR_E_ARGUMENT.
        const VexmurOption option{128, 30, 5, 0};
        ASSERT_EQ(vexmur_setVexmurOption(&option), VEXMUR_OK);
        // Three seconds at a low rate keep the fixture tiny.
        writeFile(m_dir.file("曲.wav"), makeWav({8000, 1, 16, false}, 3 * 8000));
    }

    // Runs even after a test has already closed or freed; the tests expect both calls to return
    // VEXMUR_OK when repeated.
    void TearDown() override {
        vexmur_close();
        vexmur_free();
    }

    // The file name is not ASCII, so open receives a UTF-8 path and FileName is later compared
    // byte for byte.
    std::string wavPath() const { return m_dir.file("曲.wav"); }

    ScratchDir m_dir;
    // Each open writes into this record, so a failed open can be checked for leaving the previous
    // track's length behind.
    TrackInfo m_track{};
};

}  // namespace

TEST_P(Playback, PlayPauseRestartSeekAndRunOut) {
    EXPECT_EQ(state().playing, 0);
    ASSERT_EQ(vexmur_open(wavPath().c_str(), &m_track), VEXMUR_OK);
    EXPECT_EQ(m_track.TotalSeconds, 3);
    EXPECT_STREQ(m_track.FileName, "曲.wav");
    EXPECT_EQ(state().playing, 0) << "opened but not started";

    const auto started = Clock::now();
    ASSERT_EQ(vexmur_play(), VEXMUR_OK);
    EXPECT_EQ(state().playing, 1);
    ASSERT_TRUE(waitFor([](State s) { return s.positionSec >= 1; }, 5s));
    // Reaching second 1 at real speed cannot take less than a second; 900 ms leaves room for clock
    // granularity.
    EXPECT_GE(Clock::now() - started, 900ms) << "playback must run at real speed";

    ASSERT_EQ(vexmur_pause(), VEXMUR_OK);
    const State paused = state();
    EXPECT_EQ(paused.playing, 1) << "a paused track still counts as playing";
    // 1200 ms is longer than a second, so a clock still running while paused would move
    // positionSec by at least one.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(state().playing, 1);
    EXPECT_EQ(state().positionSec, paused.positionSec);

    ASSERT_EQ(vexmur_restart(), VEXMUR_OK);
    ASSERT_EQ(vexmur_seek(2), VEXMUR_OK);
    // Read at once with no wait, so a seek must show in getState as soon as vexmur_seek returns.
    EXPECT_EQ(state().positionSec, 2);
    EXPECT_EQ(state().playing, 1);

    ASSERT_TRUE(waitFor([](State s) { return s.playing == 0; }, 5s)) << "the track must run out";
    // Running out leaves the position at the track length, 3, not at 0.
    EXPECT_EQ(state().positionSec, 3);

    // A seek in a finished track plays it again from there.
    ASSERT_EQ(vexmur_seek(1), VEXMUR_OK);
    EXPECT_EQ(state().playing, 1);
    EXPECT_EQ(state().positionSec, 1);

    ASSERT_EQ(vexmur_close(), VEXMUR_OK);
    EXPECT_EQ(state().playing, 0);
    EXPECT_EQ(state().positionSec, 0);
    EXPECT_EQ(vexmur_close(), VEXMUR_OK) << "closing twice is harmless";
}

// Pausing, seeking to 2 and then waiting 600 ms shows that a seek made while paused moves the
// position but does not resume the clock.
TEST_P(Playback, SeekWhilePausedStaysPausedAndPlayStartsOver) {
    ASSERT_EQ(vexmur_open(wavPath().c_str(), &m_track), VEXMUR_OK);
    ASSERT_EQ(vexmur_play(), VEXMUR_OK);
    ASSERT_EQ(vexmur_pause(), VEXMUR_OK);
    ASSERT_EQ(vexmur_seek(2), VEXMUR_OK);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(state().playing, 1);
    EXPECT_EQ(state().positionSec, 2);

    // Out-of-range seeks are clamped to the track.
    ASSERT_EQ(vexmur_seek(-5), VEXMUR_OK);
    EXPECT_EQ(state().positionSec, 0);
    // 3600 is clamped down to the track length, so the position reads 3, and the track is still
    // paused at its end.
    ASSERT_EQ(vexmur_seek(3600), VEXMUR_OK);
    EXPECT_EQ(state().positionSec, 3);

    // Play from paused starts over at 0 instead of resuming from 3.
    ASSERT_EQ(vexmur_play(), VEXMUR_OK);
    const State restarted = state();
    EXPECT_EQ(restarted.playing, 1);
    EXPECT_EQ(restarted.positionSec, 0);
}

TEST_P(Playback, Mp3PlaysSeeksAndRunsOut) {
    // m_track is reused: the second open replaces the first track, so the playback below uses
    // vbr_xing.mp3.
    ASSERT_EQ(vexmur_open(fixture("vbr_noxing.mp3").c_str(), &m_track), VEXMUR_OK);
    EXPECT_EQ(m_track.TotalSeconds, 4);
    ASSERT_EQ(vexmur_open(fixture("vbr_xing.mp3").c_str(), &m_track), VEXMUR_OK);
    EXPECT_EQ(m_track.TotalSeconds, 4);
    EXPECT_STREQ(m_track.FormatName, "MPEG-1 Layer III");
    EXPECT_EQ(m_track.SampleRate, 44100);
    EXPECT_EQ(m_track.Channels, 1);

    ASSERT_EQ(vexmur_play(), VEXMUR_OK);
    ASSERT_EQ(vexmur_seek(3), VEXMUR_OK);
    EXPECT_EQ(state().positionSec, 3);
    // From second 3 of a 4 s track about one second remains, well inside the 5 s timeout.
    ASSERT_TRUE(waitFor([](State s) { return s.playing == 0; }, 5s));
    EXPECT_EQ(state().positionSec, 4);
}

TEST_P(Playback, UndecodableFileLeavesNothingPlaying) {
    ASSERT_EQ(vexmur_open(wavPath().c_str(), &m_track), VEXMUR_OK);
    ASSERT_EQ(vexmur_play(), VEXMUR_OK);
    writeFile(m_dir.file("broken.mp3"), std::vector<uint8_t>(4096, 0x55));

    // The design's player keeps the record; a failed open must not leave the
    // previous track's length in it.
    EXPECT_EQ(vexmur_open(m_dir.file("broken.mp3").c_str(), &m_track), VEXMUR_E_FORMAT);
    EXPECT_EQ(m_track.TotalSeconds, 0);
    // The failed open also drops the track that was playing, so play has nothing to start.
    EXPECT_EQ(vexmur_play(), VEXMUR_E_STATE);
    EXPECT_EQ(state().playing, 0);
    // A missing path and a folder give VEXMUR_E_FILE, not the VEXMUR_E_FORMAT of a readable file
    // that does not decode.
    EXPECT_EQ(vexmur_open(m_dir.file("missing.mp3").c_str(), &m_track), VEXMUR_E_FILE);
    EXPECT_EQ(vexmur_open(m_dir.path().c_str(), &m_track), VEXMUR_E_FILE) << "a folder";
    EXPECT_EQ(vexmur_pause(), VEXMUR_E_STATE);
    EXPECT_EQ(vexmur_restart(), VEXMUR_E_STATE);
    EXPECT_EQ(vexmur_seek(1), VEXMUR_E_STATE);
    EXPECT_EQ(state().playing, 0);
}

TEST_P(Playback, ArgumentAndOrderErrors) {
    EXPECT_EQ(vexmur_open(nullptr, &m_track), VEXMUR_E_ARGUMENT);
    EXPECT_EQ(vexmur_open(wavPath().c_str(), nullptr), VEXMUR_E_ARGUMENT);
    EXPECT_EQ(vexmur_setVexmurOption(nullptr), VEXMUR_E_ARGUMENT);
    const VexmurOption loud{129, 0, 0, 0};
    EXPECT_EQ(vexmur_setVexmurOption(&loud), VEXMUR_E_ARGUMENT);
    // A null out-pointer is not an error here; getState just reports 0.
    EXPECT_EQ(vexmur_getState(nullptr), 0);
    EXPECT_EQ(vexmur_getFileInfo(nullptr, nullptr, nullptr), VEXMUR_E_ARGUMENT);

    // After free, open and play report VEXMUR_E_STATE while close and a second free still succeed,
    // and TearDown then calls both again.
    vexmur_free();
    EXPECT_EQ(vexmur_open(wavPath().c_str(), &m_track), VEXMUR_E_STATE);
    EXPECT_EQ(vexmur_play(), VEXMUR_E_STATE);
    EXPECT_EQ(vexmur_close(), VEXMUR_OK);
    EXPECT_EQ(state().playing, 0);
    EXPECT_EQ(vexmur_free(), VEXMUR_OK);
}

// The generator turns each parameter into the test-name suffix, e.g.
// Devices/Playback.ArgumentAndOrderErrors/none.
INSTANTIATE_TEST_SUITE_P(Devices, Playback, ::testing::Values("dummy", "none"),
                         [](const auto& info) { return std::string(info.param); });
