/*
 * Provides the SDL audio output: openSdlOutput opens the default device once in whatever rate and
 * channel count SDL grants, and SdlOutput converts each track's float frames to that format
 * through an SDL_AudioStream before queueing them. Played time is bytes queued since the last
 * clear minus bytes still queued, so clear resets the count with the queue.
 */
#include "audio_output.h"

#include <SDL.h>

#include <vector>

namespace vexmur {

namespace {

// Queues converted audio on an SDL device opened once in the device's own
// format; SDL_AudioStream resamples each track to it.
class SdlOutput final : public AudioOutput {
public:
    // Frame size is the device format's; every byte count here is divided by it.
    SdlOutput(SDL_AudioDeviceID device, const SDL_AudioSpec& spec)
        : m_device(device), m_spec(spec), m_frameBytes(spec.channels * sizeof(float)) {}

    // Gives back the subsystem reference openSdlOutput took.
    ~SdlOutput() override {
        SDL_CloseAudioDevice(m_device);
        if (m_stream)
            SDL_FreeAudioStream(m_stream);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Queued audio is dropped first; a stream for the same rate and channels is kept, otherwise a
    // new one converts from the track's format to the device's.
    bool configure(int sampleRateHz, int channels) override {
        clear();
        if (m_stream && sampleRateHz == m_sourceRateHz && channels == m_sourceChannels)
            return true;
        if (m_stream)
            SDL_FreeAudioStream(m_stream);
        m_stream = SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(channels), sampleRateHz,
                                      AUDIO_F32SYS, m_spec.channels, m_spec.freq);
        m_sourceRateHz = m_stream ? sampleRateHz : 0;
        m_sourceChannels = m_stream ? channels : 0;
        return m_stream != nullptr;
    }

    void write(const float* frames, size_t frameCount) override {
        if (!m_stream)
            return;
        // Converted audio moves to the device queue at once, so little waits in the stream between
        // writes.
        SDL_AudioStreamPut(m_stream, frames,
                           static_cast<int>(frameCount * m_sourceChannels * sizeof(float)));
        drainStream();
    }

    void flush() override {
        if (!m_stream)
            return;
        SDL_AudioStreamFlush(m_stream);
        drainStream();
    }

    double pendingSeconds() override {
        // Stream output is already in device format, so both terms use its frame size and rate:
        // 384000 bytes of stereo float at 48000 Hz is one second.
        const double queued = SDL_GetQueuedAudioSize(m_device) / double(m_frameBytes) / m_spec.freq;
        const double converting =
            m_stream && m_sourceRateHz
                ? SDL_AudioStreamAvailable(m_stream) / double(m_frameBytes) / m_spec.freq
                : 0.0;
        return queued + converting;
    }

    double playedSeconds() override {
        const Uint64 queued = SDL_GetQueuedAudioSize(m_device);
        // The guard keeps the difference from wrapping below zero.
        const Uint64 played = m_bytesQueued > queued ? m_bytesQueued - queued : 0;
        return played / double(m_frameBytes) / m_spec.freq;
    }

    void setPaused(bool paused) override { SDL_PauseAudioDevice(m_device, paused ? 1 : 0); }

    void clear() override {
        SDL_ClearQueuedAudio(m_device);
        if (m_stream)
            SDL_AudioStreamClear(m_stream);
        m_bytesQueued = 0;
    }

    bool failed() override { return SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED; }

private:
    void drainStream() {
        int available = 0;
        while ((available = SDL_AudioStreamAvailable(m_stream)) > 0) {
            m_buffer.resize(static_cast<size_t>(available));
            const int got = SDL_AudioStreamGet(m_stream, m_buffer.data(), available);
            if (got <= 0)
                break;
            // Only bytes SDL accepted count toward playedSeconds.
            if (SDL_QueueAudio(m_device, m_buffer.data(), static_cast<Uint32>(got)) == 0)
                m_bytesQueued += static_cast<Uint64>(got);
        }
    }

    SDL_AudioDeviceID m_device;
    SDL_AudioSpec m_spec;
    size_t m_frameBytes;
    SDL_AudioStream* m_stream = nullptr;
    int m_sourceRateHz = 0;
    int m_sourceChannels = 0;
    Uint64 m_bytesQueued = 0;
    std::vector<Uint8> m_buffer;
};

}  // namespace

std::unique_ptr<AudioOutput> openSdlOutput() {
    // The host program owns SIGINT and SIGTERM; SDL must not turn them into
    // quit events nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Kelvarro");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return nullptr;
    // Asks for 48 kHz stereo float but lets SDL change rate and channels; conversion follows what
    // obtained holds.
    SDL_AudioSpec desired{};
    desired.freq = 48000;
    desired.format = AUDIO_F32SYS;
    desired.channels = 2;
    desired.samples = 1024;
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    // A device with no channels or rate cannot be converted to, so it is closed and the subsystem
    // reference released.
    if (device == 0 || obtained.channels == 0 || obtained.freq <= 0) {
        if (device != 0)
            SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return std::make_unique<SdlOutput>(device, obtained);
}

}  // namespace vexmur
