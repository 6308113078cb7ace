/*
 * Decodes RIFF WAVE files holding PCM or IEEE float samples into interleaved floats.
 * openWavDecoder opens the file and measures its size. readWavFormat walks the chunks and fills a
 * WavFormat through parseFmt. WavDecoder then owns the FILE handle, reading whole frames from the
 * data chunk and converting each sample. Its frame counter and the file position move together:
 * read advances both by the frames fread returned, and seekToFrame sets both from the data offset.
 */
#include "wav_decoder.h"

#include "regular_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/little_endian.h"

namespace vexmur {

namespace {

// Format tags as they appear in the fmt chunk. With the extensible tag, the real tag is taken from
// the start of the sub-format field.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// Beyond any real recording; bounds the resampler's work per second.
constexpr uint32_t kMaxRateHz = 384000;

using common::readLe16;
using common::readLe32;
using common::readLe64;

// Reads the standard 16-byte fmt layout: tag at 0, channels at 2, rate at 4, block align at 12 and
// bits at 14; the byte rate at 8 is ignored.
bool parseFmt(const std::vector<uint8_t>& fmt, WavFormat& format) {
    if (fmt.size() < 16)
        return false;
    uint16_t tag = readLe16(fmt.data());
    format.channels = readLe16(fmt.data() + 2);
    // The rate is capped at kMaxRateHz + 1 before narrowing to int. A field of 0xFFFFFFFF
    // therefore cannot wrap to a negative int, yet it still fails the range check below.
    format.sampleRateHz =
        static_cast<int>(std::min<uint32_t>(readLe32(fmt.data() + 4), kMaxRateHz + 1));
    format.blockAlign = readLe16(fmt.data() + 12);
    format.bitsPerSample = readLe16(fmt.data() + 14);
    // The extensible layout needs 40 bytes. Its PCM and float sub-formats begin with the same two
    // bytes as tags 1 and 3.
    if (tag == kFormatExtensible) {
        if (fmt.size() < 40)
            return false;
        tag = readLe16(fmt.data() + 24);  // first two bytes of the sub-format GUID
    }
    format.isFloat = tag == kFormatFloat;
    if (tag != kFormatPcm && tag != kFormatFloat)
        return false;
    if (format.channels < 1 || format.channels > 2 || format.sampleRateHz < 1000 ||
        format.sampleRateHz > int(kMaxRateHz))
        return false;
    const int bits = format.bitsPerSample;
    const bool bitsOk = format.isFloat ? (bits == 32 || bits == 64)
                                       : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    // Block align must be exactly one frame. For example, stereo 24-bit needs 2 * 24 / 8 = 6,
    // which lets read treat blockAlign as the frame size.
    return bitsOk && format.blockAlign == format.channels * bits / 8;
}

// Owns the FILE passed in and closes it on destruction. Output channels always equal the source
// channels, one or two.
class WavDecoder final : public Decoder {
public:
    WavDecoder(std::FILE* file, const WavFormat& format) : m_file(file), m_format(format) {
        const int64_t frames = format.dataBytes / format.blockAlign;
        m_info.sampleRateHz = format.sampleRateHz;
        m_info.channels = format.channels;
        m_info.sourceChannels = format.channels;
        m_info.totalFrames = frames;
        // Derived from the PCM layout, not from the data size. For example, 44100 Hz stereo 16-bit
        // gives 44100 * 4 * 8 / 1000 = 1411 kbps.
        m_info.bitrateKbps =
            static_cast<int>(int64_t(format.sampleRateHz) * format.blockAlign * 8 / 1000);
        m_info.formatName = format.isFloat
                                ? "WAV IEEE float " + std::to_string(format.bitsPerSample) + "-bit"
                                : "WAV PCM " + std::to_string(format.bitsPerSample) + "-bit";
        std::fseek(m_file, format.dataOffset, SEEK_SET);
    }
    ~WavDecoder() override { std::fclose(m_file); }

    const StreamInfo& info() const override { return m_info; }

    // Returns at most maxFrames and never goes past totalFrames; out must hold maxFrames *
    // channels floats. A short fread, as when the file shrinks after opening, converts and counts
    // only the frames it actually got.
    size_t read(float* out, size_t maxFrames) override {
        const int64_t left = m_info.totalFrames - m_frame;
        const size_t frames =
            static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(maxFrames)));
        if (frames == 0)
            return 0;
        m_raw.resize(frames * m_format.blockAlign);
        const size_t got = std::fread(m_raw.data(), m_format.blockAlign, frames, m_file);
        const size_t samples = got * m_format.channels;
        const uint8_t* p = m_raw.data();
        const int bytes = m_format.bitsPerSample / 8;
        for (size_t i = 0; i < samples; ++i, p += bytes)
            out[i] = sample(p);
        m_frame += static_cast<int64_t>(got);
        return got;
    }

    // The frame is clamped to the range 0 to totalFrames. Seeking to the end makes the next read
    // return 0.
    bool seekToFrame(int64_t frame) override {
        frame = std::clamp<int64_t>(frame, 0, m_info.totalFrames);
        if (std::fseek(m_file, m_format.dataOffset + frame * m_format.blockAlign, SEEK_SET) != 0)
            return false;
        m_frame = frame;
        return true;
    }

private:
    // Converts one little-endian sample to a float near -1 to 1. 8-bit is unsigned with 128 as
    // zero, so 0 gives -1.0 and 255 gives 0.9921875. 24-bit bytes fill the top three bytes of an
    // int32 so p[2] supplies the sign; bytes 00 00 80 give -1.0. Floats are clamped, and NaN,
    // which fails f == f, becomes 0.
    float sample(const uint8_t* p) const {
        switch (m_format.bitsPerSample) {
            case 8:
                return (static_cast<int>(p[0]) - 128) / 128.0f;
            case 16:
                return static_cast<int16_t>(readLe16(p)) / 32768.0f;
            case 24:
                return static_cast<int32_t>((p[0] << 8) | (p[1] << 16) |
                                            (static_cast<uint32_t>(p[2]) << 24)) /
                       2147483648.0f;
            case 32:
                if (m_format.isFloat) {
                    float f;
                    uint32_t u = readLe32(p);
                    std::memcpy(&f, &u, 4);
                    return f == f ? std::clamp(f, -1.0f, 1.0f) : 0.0f;
                }
                return static_cast<int32_t>(readLe32(p)) / 2147483648.0f;
            // Reached only for 64 bits, which parseFmt accepts only as float.
            default: {  // 64-bit float
                uint64_t u = readLe64(p);
                double d;
                std::memcpy(&d, &u, 8);
                return d == d ? static_cast<float>(std::clamp(d, -1.0, 1.0)) : 0.0f;
            }
        }
    }

    std::FILE* m_file;
    WavFormat m_format;
    StreamInfo m_info;
    // Index of the next frame that read will return.
    int64_t m_frame = 0;
    // Raw frame bytes, kept across calls so the buffer's capacity is reused.
    std::vector<uint8_t> m_raw;
};

}  // namespace

// Checks only the RIFF and WAVE magic; the RIFF size at offset 4 is ignored.
bool looksLikeWav(std::span<const uint8_t> head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

// Chunks are visited in file order. "fmt " must come before "data", and the walk ends at the first
// data chunk.
bool readWavFormat(std::FILE* file, int64_t fileSize, WavFormat& format) {
    uint8_t header[12];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(header, 1, 12, file) != 12 ||
        !looksLikeWav(header))
        return false;
    int64_t pos = 12;
    bool haveFmt = false;
    while (pos + 8 <= fileSize) {
        uint8_t chunk[8];
        if (std::fseek(file, pos, SEEK_SET) != 0 || std::fread(chunk, 1, 8, file) != 8)
            return false;
        // The 32-bit size is held in int64, so body + size cannot overflow.
        const int64_t size = readLe32(chunk + 4);
        const int64_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // An fmt chunk over 4096 bytes, or one reaching past the file's end, is rejected
            // before its buffer is allocated.
            if (size > 4096 || body + size > fileSize)
                return false;
            std::vector<uint8_t> fmt(static_cast<size_t>(size));
            if (std::fread(fmt.data(), 1, fmt.size(), file) != fmt.size() || !parseFmt(fmt, format))
                return false;
            haveFmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFmt)
                return false;
            // A truncated file, or a streaming writer's 0 or 0xFFFFFFFF size,
            // plays what is there.
            int64_t bytes = std::min(size, fileSize - body);
            if (size == 0 || size == 0xFFFFFFFF)
                bytes = fileSize - body;
            format.dataOffset = body;
            format.dataBytes = bytes - bytes % format.blockAlign;
            // A data chunk shorter than one frame fails.
            return format.dataBytes > 0;
        }
        // RIFF chunks are padded to an even length, so an odd size skips one extra byte.
        pos = body + size + (size & 1);
    }
    return false;
}

// Sets error on every path. A failure to measure the file is a File error, and any header problem
// is a Format error.
std::unique_ptr<Decoder> openWavDecoder(const std::string& path, OpenError& error) {
    std::FILE* file = openRegularFile(path);
    if (!file) {
        error = OpenError::File;
        return nullptr;
    }
    int64_t fileSize = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        fileSize = std::ftell(file);
    WavFormat format;
    if (fileSize < 0 || !readWavFormat(file, fileSize, format)) {
        std::fclose(file);
        error = fileSize < 0 ? OpenError::File : OpenError::Format;
        return nullptr;
    }
    error = OpenError::None;
    return std::make_unique<WavDecoder>(file, format);
}

}  // namespace vexmur
