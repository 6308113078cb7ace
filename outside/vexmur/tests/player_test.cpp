// The player against a fake output that records what it is handed and plays
// only when told to, so ordering faults show deterministically.

#include "player.h"
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace vexmur;
using namespace vexmur::test;
using namespace std::chrono_literals;

namespace {

// Shared by the test and FakeOutput under mutex. drainAll lets the test decide when the fake
// device plays out everything written, and it does so only while not paused.
struct OutputLog {
    std::mutex mutex;
    std::vector<float> firstSampleAfterClear;
    bool awaitingFirst = true;
    double writtenSeconds = 0;
    double playedSeconds = 0;
    bool drainAll = false;
    bool paused = true;
    int rateHz = 0;
};

// Keeps time purely from frame counts divided by rateHz; played time moves only when the test sets
// drainAll.
class FakeOutput final : public AudioOutput {
public:
    explicit FakeOutput(std::shared_ptr<OutputLog> log) : m_log(std::move(log)) {}
    bool configure(int rateHz, int) override {
        // clear takes the lock itself, so it runs before the lock_guard; locking the non-recursive
        // std::mutex twice would deadlock.
        clear();
        std::lock_guard lock(m_log->mutex);
        m_log->rateHz = rateHz;
        return true;
    }
    void write(const float* frames, size_t count) override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->awaitingFirst && count > 0) {
            m_log->firstSampleAfterClear.push_back(frames[0]);
            m_log->awaitingFirst = false;
        }
        // At 8100 Hz a write of 8100 frames adds exactly 1.0 s.
        m_log->writtenSeconds += double(count) / m_log->rateHz;
    }
    void flush() override {}
    double pendingSeconds() override {
        std::lock_guard lock(m_log->mutex);
        if (m_log->drainAll && !m_log->paused)
            m_log->playedSeconds = m_log->writtenSeconds;
        return m_log->writtenSeconds - m_log->playedSeconds;
    }
    double playedSeconds() override {
        // Applies any pending drain first. The lock is taken afterwards because pendingSeconds has
        // already released it.
        pendingSeconds();
        std::lock_guard lock(m_log->mutex);
        return m_log->playedSeconds;
    }
    void setPaused(bool paused) override {
        std::lock_guard lock(m_log->mutex);
        m_log->paused = paused;
    }
    void clear() override {
        std::lock_guard lock(m_log->mutex);
        m_log->awaitingFirst = true;
        m_log->writtenSeconds = 0;
        m_log->playedSeconds = 0;
    }
    bool failed() override { return false; }

private:
    std::shared_ptr<OutputLog> m_log;
};

template <typename Condition>
bool eventually(Condition condition) {
    // 200 tries 10 ms apart gives about two seconds, plus one final check.
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

}  // namespace

TEST(Player, SeekHandsOverAudioFromTheNewPlaceOnlyAndRunsOut) {
    // 8100 Hz so that one second in is not a whole period of the test ramp.
    ScratchDir dir;
    writeFile(dir.file("a.wav"), makeWav({8100, 1, 32, true}, 3 * 8100));
    auto log = std::make_shared<OutputLog>();
    Player player([log] { return std::make_unique<FakeOutput>(log); });
    ASSERT_TRUE(player.start());
    player.setVolume(0.5f);
    StreamInfo info;
    ASSERT_EQ(player.open(dir.file("a.wav"), info), OpenError::None);

    // Copies the vector under the lock so reads do not race with the player's writes.
    auto firstSamples = [&] {
        std::lock_guard lock(log->mutex);
        return log->firstSampleAfterClear;
    };
    ASSERT_TRUE(player.play());
    ASSERT_TRUE(eventually([&] { return firstSamples().size() == 1; }));
    EXPECT_FLOAT_EQ(firstSamples()[0], 0.5f * rampSample(0)) << "volume applies";

    ASSERT_TRUE(player.seek(1));
    ASSERT_TRUE(eventually([&] { return firstSamples().size() == 2; }));
    // One recorded sample per clear, so the second entry is the first frame written after the
    // seek; leftover pre-seek audio would show a different ramp value.
    EXPECT_FLOAT_EQ(firstSamples()[1], 0.5f * rampSample(8100)) << "no stale audio after a seek";
    int32_t position = -1;
    EXPECT_TRUE(player.state(position));
    EXPECT_EQ(position, 1);

    // Let the fake device play everything: the track runs out at its end.
    {
        std::lock_guard lock(log->mutex);
        log->drainAll = true;
    }
    ASSERT_TRUE(eventually([&] { return !player.state(position); }));
    EXPECT_EQ(position, 3);
    // Still two entries: running out did not clear the output or write from a new place.
    EXPECT_EQ(firstSamples().size(), 2u);
}
