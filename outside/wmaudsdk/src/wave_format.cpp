/*
 * Reads a RIFF WAVE format record from little-endian bytes and turns it into an InputFormat.
 * Channels and rate are bounded first, and each sample's container width is block alignment
 * divided by channels. An extensible record then supplies its valid-bit count, speaker mask and
 * the tag held in its sub-format GUID. kindFor maps the final tag, container width and bit count
 * to a sample kind. Any inconsistency yields nullopt, never a partly filled format.
 */
#include "wave_format.h"

#include <cstring>

#include "common/little_endian.h"

namespace wmaud {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr int kMaxChannels = 64;  // libswresample's limit
constexpr uint32_t kMaxSampleRateHz = 768000;

// KSDATAFORMAT_SUBTYPE_* share this tail after their 16-bit format tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

using common::readLe16;
using common::readLe32;

// PCM picks its kind from the container width alone. Float also needs the bits to fill the
// container. Examples: PCM 20 bits in 3 bytes gives S24, and float 16 bits in 2 bytes gives
// nothing.
std::optional<SampleKind> kindFor(uint16_t tag, int containerBytes, int bitsPerSample) {
    if (bitsPerSample < 1 || bitsPerSample > containerBytes * 8)
        return std::nullopt;
    if (tag == kTagPcm) {
        switch (containerBytes) {
            case 1:
                return SampleKind::U8;
            case 2:
                return SampleKind::S16;
            case 3:
                return SampleKind::S24;
            case 4:
                return SampleKind::S32;
            default:
                return std::nullopt;
        }
    }
    if (tag == kTagFloat && bitsPerSample == containerBytes * 8) {
        if (containerBytes == 4)
            return SampleKind::F32;
        if (containerBytes == 8)
            return SampleKind::F64;
    }
    return std::nullopt;
}

}  // namespace

std::optional<InputFormat> parseWaveFormat(const uint8_t* record) {
    if (!record)
        return std::nullopt;
    uint16_t tag = readLe16(record);
    const int channels = readLe16(record + 2);
    const uint32_t rateHz = readLe32(record + 4);
    // The bytes-per-second field at offset 8 is never read; block alignment alone sets the
    // container width.
    const int blockAlign = readLe16(record + 12);
    const int bitsPerSample = readLe16(record + 14);
    const int extraBytes = readLe16(record + 16);

    if (channels < 1 || channels > kMaxChannels || rateHz < 1 || rateHz > kMaxSampleRateHz)
        return std::nullopt;
    // Example: block alignment 6 with 2 channels gives 3-byte containers, but 5 with 2 channels is
    // refused.
    if (blockAlign % channels != 0)
        return std::nullopt;
    const int containerBytes = blockAlign / channels;

    InputFormat format;
    int validBits = bitsPerSample;
    if (tag == kTagExtensible) {
        if (extraBytes < 22)
            return std::nullopt;
        // Valid bits may be fewer than the container (20 in 24); samples are
        // left-justified, so the container decides the conversion.
        validBits = readLe16(record + 18);
        if (validBits == 0)
            validBits = bitsPerSample;
        // An extensible record must declare its full container width as bitsPerSample, with the
        // valid bits no larger than it.
        if (bitsPerSample != containerBytes * 8 || validBits > bitsPerSample)
            return std::nullopt;
        format.channelMask = readLe32(record + 20);
        // Only a record whose GUID tail matches has its leading 16 bits taken as the real format
        // tag.
        if (std::memcmp(record + 26, kSubFormatTail, sizeof kSubFormatTail) != 0)
            return std::nullopt;
        tag = readLe16(record + 24);
    }
    const auto kind = kindFor(tag, containerBytes, validBits);
    if (!kind)
        return std::nullopt;
    format.kind = *kind;
    format.channels = channels;
    // Safe narrowing, since the rate was already bounded to 768000.
    format.sampleRateHz = int(rateHz);
    format.blockAlignBytes = blockAlign;
    return format;
}

}  // namespace wmaud
