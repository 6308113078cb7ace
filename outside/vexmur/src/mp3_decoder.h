#pragma once

#include "decoder.h"

namespace vexmur {

struct MpegFormat {
    int version = 0;  // 10, 20 or 25
    int layer = 0;
    int sampleRateHz = 0;
    int channels = 0;
    int bitrateKbps = 0;
    bool vbr = false;
};

// Reads the first frame's format without scanning the file.
bool probeMpegFormat(const std::string& path, MpegFormat& format);

std::unique_ptr<Decoder> openMp3Decoder(const std::string& path, OpenError& error);

}  // namespace vexmur
