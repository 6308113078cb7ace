// The RIFF WAVE walk: where the format and the sample data of a WAV file are.
#pragma once

#include "byte_source.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace daskoro {

constexpr size_t kWaveFormatMinBytes = 18;  // the format record up to its extra-size field
constexpr size_t kWaveFormatMaxBytes = kWaveFormatMinBytes + 0xFFFF;  // with the largest extra size

struct WavLayout {
    // Copy of the first "fmt " chunk (at most kWaveFormatMaxBytes of it), at
    // least 18 bytes, always holding 18 + extra-size bytes; a PCM record has
    // its extra size set to 0.
    std::vector<uint8_t> format;
    uint32_t dataSize = 0;    // first non-empty "data" chunk, cut at the end of the source
    uint64_t dataOffset = 0;  // file offset of its first sample byte
};

// Nothing when the source has no RIFF "WAVE" chunk, a sub-chunk runs past
// the end of the RIFF chunk, the "fmt " chunk is short or missing, or no
// "data" chunk holds bytes. A "data" chunk that claims more than the source
// holds ends where the source ends. Safe on any bytes.
std::optional<WavLayout> walkRiff(ByteSource& source);

}  // namespace daskoro
