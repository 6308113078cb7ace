// One WMA file being written: wmav2 encoder, ASF muxer and the sample
// converter in front of them.
#pragma once

#include "wave_format.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace wmaud {

class AsfWriter {
public:
    // Opens the output file now so that an unwritable path fails early.
    static int32_t create(const char* path, std::unique_ptr<AsfWriter>& writer);
    ~AsfWriter();

    AsfWriter(const AsfWriter&) = delete;
    AsfWriter& operator=(const AsfWriter&) = delete;

    // key is a libavformat metadata key; an empty value removes it.
    int32_t setMetadata(const char* key, const std::string& valueUtf8);
    int32_t setInputFormat(const uint8_t* waveFormat);
    int32_t setOutputFormat(int32_t bitrateKbps, int32_t sampleRateHz, int32_t channels,
                            int32_t mode);
    int32_t writeSamples(const uint8_t* data, uint32_t byteCount);
    int32_t finish();

private:
    enum class State { Created, InputSet, Configured, Writing, Finished, Failed };

    AsfWriter() = default;
    int32_t openResampler(int outChannels, int outRateHz);
    int32_t openEncoder(int32_t bitrateKbps, int outRateHz, int outChannels);
    int32_t startFile();
    int32_t convertFrames(const uint8_t* data, int frameCount);
    int32_t encodeFromFifo(bool flushAll);
    int32_t encodeFrame(AVFrame* frame);
    int32_t fail(int32_t status);

    State m_state = State::Created;
    InputFormat m_input;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_resampler = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    uint8_t** m_convertBuffer = nullptr;  // planar output of the resampler
    int m_convertCapacity = 0;            // in samples per channel
    int m_chunkFrames = 1;                // input frames per resampler call
    std::vector<uint8_t> m_partialFrame;  // bytes of a sample frame split across writes
    std::vector<int32_t> m_unpacked;      // 24-bit samples widened to 32 bits
    int64_t m_nextPts = 0;                // in output samples
    int64_t m_realSamples = 0;            // output samples before padding
};

}  // namespace wmaud
