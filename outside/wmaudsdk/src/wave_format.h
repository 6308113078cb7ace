// Decoding of a RIFF WAVE format record into what the sample converter needs.
#pragma once

#include <cstdint>
#include <optional>

namespace wmaud {

enum class SampleKind { U8, S16, S24, S32, F32, F64 };

struct InputFormat {
    SampleKind kind = SampleKind::S16;
    int channels = 0;
    int sampleRateHz = 0;
    int blockAlignBytes = 0;   // bytes of one interleaved sample frame
    uint32_t channelMask = 0;  // speaker mask of an extensible record, else 0
};

// Accepts PCM, IEEE float and WAVE_FORMAT_EXTENSIBLE carrying either; the
// record must hold 18 + extra-size bytes. Anything else yields nothing.
std::optional<InputFormat> parseWaveFormat(const uint8_t* record);

}  // namespace wmaud
