/*
 * Runs the player's state machine: public calls change phase, pending seek and generation under
 * m_mutex and wake the worker thread from start(), which alone decodes and feeds the AudioOutput.
 * Chunks are read with the lock released, so close waits on m_decoding, and each output clear
 * bumps m_generation. Position is m_baseSeconds plus what the output has played since its last
 * clear. start must come before open or close, as both use m_output.
 */
#include "player.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vexmur {

namespace {

using namespace std::chrono_literals;

// Decoded audio kept ahead of the device: enough to ride out a busy machine,
// small enough that the thread wakes rarely and stays cheap.
constexpr double kAheadSeconds = 0.5;
constexpr auto kRefillPeriod = 100ms;
// A shorter sleep once the source has ended, so Ended follows the last sample closely.
constexpr auto kDrainPoll = 20ms;
// 4096 frames at 44100 Hz is about 93 ms per unlocked read.
constexpr size_t kChunkFrames = 4096;

}  // namespace

Player::Player(OutputFactory makeOutput) : m_makeOutput(std::move(makeOutput)) {}

// m_quit is set under the lock so the thread cannot miss it between checking and waiting.
Player::~Player() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool Player::start() {
    // With no factory, or one that yields null, playback runs against the silent clock.
    m_output = m_makeOutput ? m_makeOutput() : nullptr;
    if (!m_output)
        m_output = makeSilentOutput();
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Player::waitUntilNotDecoding(std::unique_lock<std::mutex>& lock) {
    m_wake.wait(lock, [this] { return !m_decoding; });
}

OpenError Player::open(const std::string& path, StreamInfo& info) {
    close();
    OpenError error = OpenError::None;
    // Measuring the length may scan the whole file; no lock is held meanwhile.
    auto decoder = openDecoder(path, error);
    if (!decoder)
        return error;
    std::lock_guard lock(m_mutex);
    // On failure the new decoder is dropped and the player stays Idle from close.
    if (!m_output->configure(decoder->info().sampleRateHz, decoder->info().channels))
        return OpenError::Format;
    m_decoder = std::move(decoder);
    m_info = m_decoder->info();
    m_phase = Phase::Opened;
    info = m_info;
    return OpenError::None;
}

void Player::close() {
    // Declared outside the lock's scope so the old decoder is destroyed after the mutex is
    // released.
    std::unique_ptr<Decoder> old;
    {
        std::unique_lock lock(m_mutex);
        // The worker may be reading m_decoder with the lock released; that read must finish before
        // the decoder is taken.
        waitUntilNotDecoding(lock);
        ++m_generation;
        m_output->setPaused(true);
        m_output->clear();
        old = std::move(m_decoder);
        m_info = {};
        m_phase = Phase::Idle;
        m_baseSeconds = 0;
    }
}

// Called under the lock. The output's played time restarts at zero after clear, so the base
// carries the track position: frame 441000 at 44100 Hz gives 10 s. The worker performs the seek.
void Player::restartAt(int64_t frame) {
    ++m_generation;
    m_output->clear();
    m_pendingSeekFrame = frame;
    m_sourceEnded = false;
    m_baseSeconds = double(frame) / m_info.sampleRateHz;
}

bool Player::play() {
    std::lock_guard lock(m_mutex);
    if (!m_decoder)
        return false;
    restartAt(0);
    m_phase = Phase::Playing;
    m_output->setPaused(false);
    m_wake.notify_all();
    return true;
}

bool Player::pause() {
    std::lock_guard lock(m_mutex);
    if (!started())
        return false;
    if (m_phase == Phase::Playing) {
        m_phase = Phase::Paused;
        m_output->setPaused(true);
    }
    return true;
}

bool Player::restart() {
    std::lock_guard lock(m_mutex);
    if (!started())
        return false;
    if (m_phase == Phase::Paused) {
        m_phase = Phase::Playing;
        m_output->setPaused(false);
        m_wake.notify_all();
    }
    return true;
}

bool Player::seek(int32_t positionSec) {
    std::lock_guard lock(m_mutex);
    if (!started())
        return false;
    // 90 s at 44100 Hz is frame 3969000, held between 0 and the track length.
    const int64_t frame =
        std::clamp<int64_t>(int64_t(positionSec) * m_info.sampleRateHz, 0, m_info.totalFrames);
    restartAt(frame);
    // A seek after the end plays again; a seek while paused stays paused, though the worker still
    // refills at the new place.
    if (m_phase == Phase::Ended) {
        m_phase = Phase::Playing;
        m_output->setPaused(false);
    }
    m_wake.notify_all();
    return true;
}

double Player::positionSecondsLocked() {
    const double length = double(m_info.totalFrames) / std::max(1, m_info.sampleRateHz);
    return std::min(m_baseSeconds + m_output->playedSeconds(), length);
}

bool Player::state(int32_t& positionSec) {
    std::lock_guard lock(m_mutex);
    switch (m_phase) {
        case Phase::Playing:
        case Phase::Paused:
            positionSec = static_cast<int32_t>(positionSecondsLocked());
            return true;
        case Phase::Ended:
            positionSec = lengthSeconds(m_info);
            return false;
        default:
            positionSec = 0;
            return false;
    }
}

void Player::setVolume(float gain) {
    std::lock_guard lock(m_mutex);
    m_gain = gain;
}

void Player::run() {
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        // A pending seek while paused still needs servicing so the buffer is refilled there.
        if (m_phase != Phase::Playing && !(m_phase == Phase::Paused && m_pendingSeekFrame >= 0)) {
            m_wake.wait(lock);
            continue;
        }
        serviceOutput(lock);
        if (m_quit)
            break;
        // Playing wakes on a timer to top up; paused waits for a call; a seek still pending loops
        // straight back.
        if (m_phase == Phase::Playing && m_pendingSeekFrame < 0)
            m_wake.wait_for(lock, m_sourceEnded ? kDrainPoll : kRefillPeriod);
        else if (m_phase == Phase::Paused && m_pendingSeekFrame < 0)
            m_wake.wait(lock);
    }
}

// Seeks when asked, tops the output up to kAheadSeconds, and notices the end
// of the track.  Decoding runs without the lock; a play, seek or close during
// it bumps m_generation, and the stale chunk is dropped.
void Player::serviceOutput(std::unique_lock<std::mutex>& lock) {
    if (!m_decoder)
        return;
    // Taken before the swap, since the new output starts at zero played; restartAt then queues a
    // seek to it.
    if (m_output->failed()) {
        // The device went away: carry on against the silent clock.
        const double position = positionSecondsLocked();
        m_output = makeSilentOutput();
        m_output->configure(m_info.sampleRateHz, m_info.channels);
        m_output->setPaused(m_phase != Phase::Playing);
        restartAt(static_cast<int64_t>(position * m_info.sampleRateHz));
    }
    if (m_pendingSeekFrame >= 0) {
        const int64_t frame = m_pendingSeekFrame;
        m_pendingSeekFrame = -1;
        if (!m_decoder->seekToFrame(frame))
            m_sourceEnded = true;
    }
    m_buffer.resize(kChunkFrames * static_cast<size_t>(m_info.channels));
    while (!m_sourceEnded && m_pendingSeekFrame < 0 && m_output->pendingSeconds() < kAheadSeconds) {
        // Captured under the lock; m_decoding makes close wait, and the notify below wakes it once
        // the read is done.
        const uint64_t generation = m_generation;
        Decoder* decoder = m_decoder.get();
        m_decoding = true;
        lock.unlock();
        const size_t frames = decoder->read(m_buffer.data(), kChunkFrames);
        lock.lock();
        m_decoding = false;
        m_wake.notify_all();
        // Returns before writing; any pending seek is taken up on the worker's next pass.
        if (m_quit || generation != m_generation)
            return;
        if (frames == 0) {
            m_sourceEnded = true;
            // Flushing pushes out audio still held for conversion so the tail is heard.
            m_output->flush();
            break;
        }
        if (m_gain != 1.0f) {
            for (size_t i = 0; i < frames * m_info.channels; ++i)
                m_buffer[i] *= m_gain;
        }
        m_output->write(m_buffer.data(), frames);
    }
    // Ended waits until the output has played everything queued, not just until decoding stops.
    if (m_phase == Phase::Playing && m_sourceEnded && m_pendingSeekFrame < 0 &&
        m_output->pendingSeconds() <= 0.0) {
        m_phase = Phase::Ended;
        m_output->setPaused(true);
    }
}

}  // namespace vexmur
