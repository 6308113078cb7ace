#pragma once

// Audio decoders behind one interface: MP3 through libmpg123, WAV by its own
// RIFF reader, FLAC, Ogg, MP4, ASF and AIFF through libavcodec.  A decoder belongs to one thread at
// a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vexmur {

struct StreamInfo {
    int sampleRateHz = 0;
    int channels = 0;         // of the decoded frames
    int sourceChannels = 0;   // as stored in the file
    int64_t totalFrames = 0;  // exact length in sample frames
    int bitrateKbps = 0;      // average
    std::string formatName;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual const StreamInfo& info() const = 0;
    // Decodes up to maxFrames interleaved float frames into out.  Returns the
    // frames written; 0 at the end of the stream or on a decoding error.
    virtual size_t read(float* out, size_t maxFrames) = 0;
    virtual bool seekToFrame(int64_t frame) = 0;
};

// The playing time in whole seconds, rounded, as callers show it.
int32_t lengthSeconds(const StreamInfo& info);

enum class OpenError { None, File, Format };

// Opens path by its content (a RIFF/WAVE header makes it WAV, the other
// containers' signatures pick theirs, anything else is tried as MPEG audio)
// and measures its length.
std::unique_ptr<Decoder> openDecoder(const std::string& path, OpenError& error);

}  // namespace vexmur
