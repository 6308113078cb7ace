#pragma once

// Where decoded audio goes: the SDL2 audio device, or a silent clock that
// consumes audio at real speed when there is no device.  Not thread-safe:
// the player serialises every call under its own lock, and no call blocks.

#include <cstddef>
#include <memory>

namespace vexmur {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Takes interleaved float audio of this format from now on; drops
    // anything pending.
    virtual bool configure(int sampleRateHz, int channels) = 0;
    virtual void write(const float* frames, size_t frameCount) = 0;
    // The source has ended: hand over whatever a converter still holds.
    virtual void flush() = 0;
    // Audio handed over but not played yet.
    virtual double pendingSeconds() = 0;
    // Audio actually played since the last configure or clear.
    virtual double playedSeconds() = 0;
    virtual void setPaused(bool paused) = 0;
    // Drops pending audio and restarts the played count.
    virtual void clear() = 0;
    // The device stopped working (unplugged, server gone).
    virtual bool failed() = 0;
};

// Opens the default SDL audio device; null when there is none.
std::unique_ptr<AudioOutput> openSdlOutput();
std::unique_ptr<AudioOutput> makeSilentOutput();

}  // namespace vexmur
