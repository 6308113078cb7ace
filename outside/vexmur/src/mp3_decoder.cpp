/*
 * Decodes MP3 files through libmpg123 into interleaved stereo 32-bit float frames and reports
 * their format. openMp3Decoder and probeMpegFormat each build a fresh handle with newHandle, and
 * readFormat turns libmpg123's frame info into MpegFormat for both. The decoder pins the output
 * format, reads the exact length and derives an average bitrate from the file size, while the
 * probe reads only the first frame. After open succeeds, read fills caller buffers until the
 * stream ends, and seekToFrame repositions and clears that end.
 */
#include "mp3_decoder.h"

#include <mpg123.h>

#include <cstring>
#include <filesystem>
#include <mutex>

namespace vexmur {

namespace {

// Every handle is made through newHandle, which calls this first; std::call_once runs mpg123_init
// once even when threads race to open files.
void initMpg123Once() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// Quiet gapless decoding with automatic resampling turned off, so rate conversion is left to the
// audio output; null when mpg123_new fails.
Handle newHandle() {
    initMpg123Once();
    Handle handle(mpg123_new(nullptr, nullptr));
    if (handle) {
        mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
        mpg123_param(handle.get(), MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    }
    return handle;
}

// Any version other than these three gives 0, which readFormat rejects.
int versionCode(int version) {
    switch (version) {
        case MPG123_1_0:
            return 10;
        case MPG123_2_0:
            return 20;
        case MPG123_2_5:
            return 25;
        default:
            return 0;
    }
}

const char* versionName(int code) {
    return code == 10 ? "1" : code == 20 ? "2" : "2.5";
}

const char* layerName(int layer) {
    return layer == 1 ? "I" : layer == 2 ? "II" : "III";
}

// Fills format even when it returns false, which means the info could not be read or named no
// known version, a layer outside 1..3 or no rate. Every mode but mono counts as two channels, and
// ABR streams report their average rate.
bool readFormat(mpg123_handle* handle, MpegFormat& format) {
    mpg123_frameinfo2 frame{};
    if (mpg123_info2(handle, &frame) != MPG123_OK)
        return false;
    format.version = versionCode(frame.version);
    format.layer = frame.layer;
    format.sampleRateHz = static_cast<int>(frame.rate);
    format.channels = frame.mode == MPG123_M_MONO ? 1 : 2;
    format.bitrateKbps = frame.vbr == MPG123_ABR ? frame.abr_rate : frame.bitrate;
    format.vbr = frame.vbr != MPG123_CBR;
    return format.version != 0 && format.layer >= 1 && format.layer <= 3 && format.sampleRateHz > 0;
}

// The Fraunhofer VBRI header sits 32 bytes after the first frame's header.
// libmpg123 reads the Xing/Info header but not this one, and takes the VBRI
// frame for an ordinary frame, so the file looks CBR to it.
bool firstFrameHasVbri(mpg123_handle* handle) {
    // The body must hold 36 bytes to reach past the four-byte tag at offset 32.
    unsigned long header = 0;
    unsigned char* body = nullptr;
    size_t bodyBytes = 0;
    constexpr size_t kVbriAt = 32;
    return mpg123_framedata(handle, &header, &body, &bodyBytes) == MPG123_OK && body &&
           bodyBytes >= kVbriAt + 4 && std::memcmp(body + kVbriAt, "VBRI", 4) == 0;
}

// Owns one handle; open must succeed before info, read or seekToFrame mean anything.
class Mp3Decoder final : public Decoder {
public:
    explicit Mp3Decoder(Handle handle) : m_handle(std::move(handle)) {}
    ~Mp3Decoder() override { mpg123_close(m_handle.get()); }

    bool open(const std::string& path, OpenError& error) {
        // Fixed stereo float output, and a scan of every frame when no
        // Xing/Info/VBRI header gives the exact length.
        if (mpg123_open_fixed(m_handle.get(), path.c_str(), MPG123_STEREO, MPG123_ENC_FLOAT_32) !=
            MPG123_OK) {
            error = OpenError::Format;
            return false;
        }
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        MpegFormat format;
        // Frames per channel; a zero or negative length is refused below.
        const off_t samples = mpg123_length(m_handle.get());
        if (mpg123_getformat(m_handle.get(), &rate, &channels, &encoding) != MPG123_OK ||
            channels != 2 || encoding != MPG123_ENC_FLOAT_32 ||
            !readFormat(m_handle.get(), format) || samples <= 0) {
            error = OpenError::Format;
            return false;
        }
        m_info.sampleRateHz = static_cast<int>(rate);
        m_info.channels = 2;
        m_info.sourceChannels = format.channels;
        m_info.totalFrames = samples;
        m_info.formatName = std::string("MPEG-") + versionName(format.version) + " Layer " +
                            layerName(format.layer);
        std::error_code ignored;
        const auto bytes = std::filesystem::file_size(path, ignored);
        // Average bitrate from size and duration: 4,000,000 bytes over 10,584,000 frames at 44100
        // Hz is 240 s, so 4,000,000 * 8 / 240 / 1000 + 0.5 gives 133 kbps. The header's bitrate is
        // used when the size cannot be read.
        const double seconds = double(samples) / rate;
        m_info.bitrateKbps = seconds > 0 && bytes != static_cast<std::uintmax_t>(-1)
                                 ? static_cast<int>(double(bytes) * 8 / seconds / 1000 + 0.5)
                                 : format.bitrateKbps;
        error = OpenError::None;
        return true;
    }

    const StreamInfo& info() const override { return m_info; }

    size_t read(float* out, size_t maxFrames) override {
        size_t done = 0;
        while (done < maxFrames && !m_ended) {
            size_t bytes = 0;
            // Eight bytes per stereo frame: asking for 4096 frames is 32768 bytes, and done grows
            // by whole frames only.
            const int rc = mpg123_read(m_handle.get(), out + done * 2,
                                       (maxFrames - done) * 2 * sizeof(float), &bytes);
            done += bytes / (2 * sizeof(float));
            if (rc == MPG123_NEW_FORMAT) {
                // The output format is fixed; a sample rate change mid-file
                // would play at the wrong speed, so the track ends there.
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                mpg123_getformat(m_handle.get(), &rate, &channels, &encoding);
                // Same rate means only the format notice came back, so reading goes on.
                if (rate != m_info.sampleRateHz)
                    m_ended = true;
            } else if (rc != MPG123_OK) {
                m_ended = true;  // MPG123_DONE or a decoding error
            } else if (bytes == 0) {
                // A successful read with no bytes would otherwise loop forever.
                m_ended = true;
            }
        }
        return done;
    }

    bool seekToFrame(int64_t frame) override {
        // Clearing the end flag lets read continue after seeking back from the end; mpg123_seek
        // returns a negative error on failure.
        m_ended = false;
        return mpg123_seek(m_handle.get(), static_cast<off_t>(frame), SEEK_SET) >= 0;
    }

private:
    Handle m_handle;
    StreamInfo m_info;
    bool m_ended = false;
};

}  // namespace

// Opens without a fixed output format and without asking for the length, so only the start of the
// file is read.
bool probeMpegFormat(const std::string& path, MpegFormat& format) {
    Handle handle = newHandle();
    if (!handle || mpg123_open(handle.get(), path.c_str()) != MPG123_OK)
        return false;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    const bool ok = mpg123_getformat(handle.get(), &rate, &channels, &encoding) == MPG123_OK &&
                    readFormat(handle.get(), format);
    // Only checked when no Xing/Info header already marked the stream variable.
    if (ok && !format.vbr)
        format.vbr = firstFrameHasVbri(handle.get());
    mpg123_close(handle.get());
    return ok;
}

std::unique_ptr<Decoder> openMp3Decoder(const std::string& path, OpenError& error) {
    Handle handle = newHandle();
    if (!handle) {
        error = OpenError::Format;
        return nullptr;
    }
    auto decoder = std::make_unique<Mp3Decoder>(std::move(handle));
    if (!decoder->open(path, error))
        return nullptr;
    return decoder;
}

}  // namespace vexmur
