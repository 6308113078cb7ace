#pragma once

// The playback engine: one open track, decoded on the player's own thread into
// an AudioOutput.  Public calls only change state under the lock and wake the
// thread; none decodes or waits on the device.

#include "audio_output.h"
#include "decoder.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vexmur {

class Player {
public:
    using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

    explicit Player(OutputFactory makeOutput);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    bool start();

    // Replaces the open track.  Decoding the file's length happens in the
    // caller's thread; on failure nothing stays open.
    OpenError open(const std::string& path, StreamInfo& info);
    void close();

    // False when no track is open (play) or none has been started (others).
    bool play();
    bool pause();
    bool restart();
    bool seek(int32_t positionSec);

    // True while a started track has not run out, paused or not.
    bool state(int32_t& positionSec);

    void setVolume(float gain);

private:
    enum class Phase { Idle, Opened, Playing, Paused, Ended };

    void run();
    void serviceOutput(std::unique_lock<std::mutex>& lock);
    void waitUntilNotDecoding(std::unique_lock<std::mutex>& lock);
    void restartAt(int64_t frame);
    double positionSecondsLocked();
    bool started() const {
        return m_phase == Phase::Playing || m_phase == Phase::Paused || m_phase == Phase::Ended;
    }

    OutputFactory m_makeOutput;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_quit = false;

    std::unique_ptr<AudioOutput> m_output;
    std::unique_ptr<Decoder> m_decoder;
    StreamInfo m_info;
    Phase m_phase = Phase::Idle;
    bool m_decoding = false;  // the thread reads m_decoder outside the lock
    bool m_sourceEnded = false;
    int64_t m_pendingSeekFrame = -1;
    uint64_t m_generation = 0;  // bumped whenever queued audio becomes stale
    double m_baseSeconds = 0;   // track position at the last output clear
    float m_gain = 1.0f;
    std::vector<float> m_buffer;
};

}  // namespace vexmur
