/*
 * Chooses a decoder for a file by its content and turns a stream's frame count into whole seconds.
 * openDecoder reads up to 12 bytes, asks sniffContainer on the same stream, and closes it. It then
 * prefers WAV, then any sniffed container, and falls back to MPEG audio.
 */
#include "decoder.h"

#include "media_decoder.h"
#include "mp3_decoder.h"
#include "wav_decoder.h"

#include "regular_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace vexmur {

int32_t lengthSeconds(const StreamInfo& info) {
    if (info.sampleRateHz <= 0)
        return 0;
    // Rounded to nearest: 66150 frames at 44100 Hz give 1.5, shown as 2. Huge counts clamp to
    // INT32_MAX.
    const double seconds = std::round(double(info.totalFrames) / info.sampleRateHz);
    return static_cast<int32_t>(std::min<double>(seconds, INT32_MAX));
}

std::unique_ptr<Decoder> openDecoder(const std::string& path, OpenError& error) {
    std::FILE* file = openRegularFile(path);
    if (!file) {
        error = OpenError::File;
        return nullptr;
    }
    uint8_t head[12] = {};
    const size_t got = std::fread(head, 1, sizeof(head), file);
    const bool readable = !std::ferror(file);
    const Container container = readable ? sniffContainer(file) : Container::None;
    std::fclose(file);
    if (!readable) {  // a folder, or an I/O error
        error = OpenError::File;
        return nullptr;
    }
    if (looksLikeWav(std::span<const uint8_t>(head, got)))
        return openWavDecoder(path, error);
    if (container != Container::None)
        return openMediaDecoder(path, error);
    return openMp3Decoder(path, error);
}

}  // namespace vexmur
