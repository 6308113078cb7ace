#pragma once

// FLAC, Ogg Vorbis, Opus, MP4 (AAC, ALAC), ASF (WMA) and AIFF through
// libavformat and libavcodec.  The file is read through our own reader, so a
// path is never taken for a URL or protocol, and only these containers and
// their audio codecs are accepted.

#include "decoder.h"

#include <cstdio>
#include <span>
#include <string>

namespace vexmur {

enum class Container { None, Flac, Ogg, Mp4, Asf, Aiff };

// The container the file's first bytes announce; a FLAC stream may follow an
// ID3v2 tag, so the file is read past one.  None for anything else.
Container sniffContainer(std::FILE* file);

// FormatInfo codec numbers beyond MPEG audio (1) and WAV (2).
enum MediaCodec {
    kCodecFlac = 3,
    kCodecVorbis = 4,
    kCodecOpus = 5,
    kCodecAac = 6,
    kCodecAlac = 7,
    kCodecWma = 8,
    kCodecAiffPcm = 9,
};

struct MediaFormat {
    int codec = 0;  // a MediaCodec
    int sampleRateHz = 0;
    int channels = 0;
    int bitsPerSample = 0;  // lossless and PCM only
    int bitrateKbps = 0;    // average over the file
};

// Reads the container's headers without decoding audio.
bool probeMediaFormat(const std::string& path, MediaFormat& format);

std::unique_ptr<Decoder> openMediaDecoder(const std::string& path, OpenError& error);

}  // namespace vexmur
