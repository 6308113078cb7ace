#include "riff_walk.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"

namespace daskoro {
namespace {

constexpr uint16_t kFormatTagPcm = 1;
constexpr size_t kExtraSizeOffset = 16;

using common::readLe16;
using common::readLe32;

bool idIs(const uint8_t* p, const char (&id)[5]) {
    return std::memcmp(p, id, 4) == 0;
}

struct ChunkHeader {
    uint8_t id[4];
    uint32_t sizeBytes;
    uint64_t dataOffset;  // first byte after the 8-byte header
    // End and next chunk in 64 bits: a 32-bit sum could wrap past a hostile size.
    uint64_t end() const { return dataOffset + sizeBytes; }
    uint64_t next() const { return end() + (sizeBytes & 1); }  // odd chunks carry a pad byte
};

bool readHeader(ByteSource& source, uint64_t offset, ChunkHeader& header) {
    uint8_t bytes[8];
    if (source.readAt(offset, bytes, sizeof bytes) != sizeof bytes)
        return false;
    std::memcpy(header.id, bytes, 4);
    header.sizeBytes = readLe32(bytes + 4);
    header.dataOffset = offset + 8;
    return true;
}

// The top-level RIFF chunk of form type "WAVE".
std::optional<ChunkHeader> findWaveRiff(ByteSource& source) {
    ChunkHeader header{};
    for (uint64_t offset = 0; readHeader(source, offset, header); offset = header.next()) {
        uint8_t form[4];
        if (idIs(header.id, "RIFF") && header.sizeBytes >= 4 &&
            source.readAt(header.dataOffset, form, 4) == 4 && idIs(form, "WAVE"))
            return header;
    }
    return std::nullopt;
}

bool copyFormat(ByteSource& source, const ChunkHeader& chunk, std::vector<uint8_t>& format) {
    // A chunk that cannot be read in full fails before anything is allocated
    // for it, and bytes past what the 16-bit extra size can describe are not
    // copied: a hostile size claims neither gigabytes nor time.
    if (chunk.end() > source.sizeBytes())
        return false;
    const size_t copyBytes = std::min<size_t>(chunk.sizeBytes, kWaveFormatMaxBytes);
    format.assign(std::max(copyBytes, kWaveFormatMinBytes), 0);
    if (source.readAt(chunk.dataOffset, format.data(), copyBytes) != copyBytes)
        return false;
    const uint16_t tag = readLe16(format.data());
    if (tag == kFormatTagPcm) {
        // A 16-byte PCM chunk becomes a complete 18-byte record.
        common::writeLe16(format.data() + kExtraSizeOffset, 0);
    }
    // Readers of the record trust the extra size; keep it within the copy.
    const size_t extraBytes = readLe16(format.data() + kExtraSizeOffset);
    if (kWaveFormatMinBytes + extraBytes > format.size()) {
        const size_t fits = format.size() - kWaveFormatMinBytes;
        common::writeLe16(format.data() + kExtraSizeOffset, uint16_t(fits));
    }
    return true;
}

}  // namespace

std::optional<WavLayout> walkRiff(ByteSource& source) {
    const auto riff = findWaveRiff(source);
    if (!riff)
        return std::nullopt;

    WavLayout layout;
    ChunkHeader chunk{};
    for (uint64_t offset = riff->dataOffset + 4;
         offset + 8 <= riff->end() && readHeader(source, offset, chunk); offset = chunk.next()) {
        // A chunk may not reach past the RIFF chunk, unless the file ends
        // inside both: a WAV written to a pipe (ffmpeg's) carries placeholder
        // sizes in each, and the end of the file ends them both.
        if (chunk.end() > riff->end() && riff->end() <= source.sizeBytes())
            return std::nullopt;
        if (idIs(chunk.id, "fmt ")) {
            if (layout.format.empty() && !copyFormat(source, chunk, layout.format))
                return std::nullopt;
        } else if (idIs(chunk.id, "data")) {
            // The end of the file inside the data chunk ends the data: WAVs
            // written to a pipe keep a placeholder size, and cut recordings
            // claim what was never written. A chunk with no byte present
            // counts as empty.
            const uint64_t present =
                source.sizeBytes() > chunk.dataOffset ? source.sizeBytes() - chunk.dataOffset : 0;
            if (layout.dataSize == 0) {
                layout.dataSize = uint32_t(std::min<uint64_t>(chunk.sizeBytes, present));
                layout.dataOffset = chunk.dataOffset;
            }
        }
    }
    if (layout.format.empty() || layout.dataSize == 0)
        return std::nullopt;
    return layout;
}

}  // namespace daskoro
