/*
 * Provides an AudioOutput that discards samples but keeps a device's timing: writes add seconds to
 * a pending total, and each call first moves the wall-clock time since the previous call from
 * pending to played while unpaused.
 */
#include "audio_output.h"

#include <algorithm>
#include <chrono>

namespace vexmur {

namespace {

// Plays nothing but lets time pass as a device would, so a machine without
// sound behaves like one with it.
class SilentOutput final : public AudioOutput {
public:
    bool configure(int sampleRateHz, int) override {
        m_sampleRateHz = sampleRateHz;
        clear();
        return sampleRateHz > 0;
    }

    void write(const float*, size_t frameCount) override {
        advance();
        m_pendingSeconds += double(frameCount) / m_sampleRateHz;
    }

    void flush() override {}

    double pendingSeconds() override {
        advance();
        return m_pendingSeconds;
    }

    double playedSeconds() override {
        advance();
        return m_playedSeconds;
    }

    void setPaused(bool paused) override {
        advance();
        m_paused = paused;
    }

    void clear() override {
        advance();
        m_pendingSeconds = 0;
        m_playedSeconds = 0;
    }

    bool failed() override { return false; }

private:
    // Elapsed time is capped by what is pending, so an idle output counts nothing as played;
    // paused time is skipped because the tick moves on regardless.
    void advance() {
        const auto now = Clock::now();
        if (!m_paused) {
            const double elapsed = std::chrono::duration<double>(now - m_lastTick).count();
            const double consumed = std::min(elapsed, m_pendingSeconds);
            m_pendingSeconds -= consumed;
            m_playedSeconds += consumed;
        }
        m_lastTick = now;
    }

    using Clock = std::chrono::steady_clock;
    Clock::time_point m_lastTick = Clock::now();
    int m_sampleRateHz = 44100;
    double m_pendingSeconds = 0;
    double m_playedSeconds = 0;
    // Starts paused, so no time passes until the player unpauses it.
    bool m_paused = true;
};

}  // namespace

std::unique_ptr<AudioOutput> makeSilentOutput() {
    return std::make_unique<SilentOutput>();
}

}  // namespace vexmur
