#pragma once

#include "decoder.h"

#include <cstdio>
#include <span>

namespace vexmur {

struct WavFormat {
    int sampleRateHz = 0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    int64_t dataOffset = 0;
    int64_t dataBytes = 0;  // clamped to what the file holds, whole frames
    int blockAlign = 0;
};

// Walks the RIFF chunks of a WAVE file for "fmt " and "data".  fileSize bounds
// every chunk size the file claims.  Returns false for anything but PCM
// 8/16/24/32-bit or IEEE float 32/64-bit, mono or stereo.
bool readWavFormat(std::FILE* file, int64_t fileSize, WavFormat& format);

bool looksLikeWav(std::span<const uint8_t> head);

std::unique_ptr<Decoder> openWavDecoder(const std::string& path, OpenError& error);

}  // namespace vexmur
