// Sample data and RIFF WAVE format records made in memory for the tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace wavetest {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

struct Format {
    uint16_t tag = kTagPcm;
    uint16_t channels = 2;
    uint32_t rateHz = 44100;
    uint16_t bits = 16;
    uint16_t subTag = 0;  // format carried by an extensible record
    uint16_t bytesPerSample() const { return uint16_t((bits + 7) / 8); }
    uint16_t blockAlign() const { return uint16_t(channels * bytesPerSample()); }
};

// The content of a "fmt " chunk: 16 bytes for PCM (as most files have it),
// 18 for float, 40 for an extensible record.
inline std::vector<uint8_t> formatRecord(const Format& f) {
    std::vector<uint8_t> out;
    put16(out, f.tag);
    put16(out, f.channels);
    put32(out, f.rateHz);
    put32(out, f.rateHz * f.blockAlign());
    put16(out, f.blockAlign());
    put16(out, f.bits);
    if (f.tag == kTagExtensible) {
        put16(out, 22);
        put16(out, f.bits);
        put32(out, f.channels == 2 ? 3 : 0);  // front left and right
        put16(out, f.subTag);
        const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        out.insert(out.end(), tail, tail + sizeof tail);
    } else if (f.tag != kTagPcm) {
        put16(out, 0);
    }
    return out;
}

// A record with its extra-size field, as the writer expects it (18 + extra).
inline std::vector<uint8_t> fullRecord(const Format& f) {
    auto record = formatRecord(f);
    if (record.size() < 18)
        record.resize(18, 0);
    return record;
}

// A sine of frequencyHz at half scale in every channel, interleaved.
inline std::vector<uint8_t> sineSamples(const Format& f, double seconds,
                                        double frequencyHz = 440.0) {
    const size_t frames = size_t(std::llround(seconds * f.rateHz));
    const uint16_t kind = f.tag == kTagExtensible ? f.subTag : f.tag;
    std::vector<uint8_t> out;
    out.reserve(frames * f.blockAlign());
    for (size_t i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * std::numbers::pi * frequencyHz * double(i) / f.rateHz);
        for (int c = 0; c < f.channels; ++c) {
            if (kind == kTagFloat && f.bits == 32) {
                const float x = float(v);
                uint8_t b[4];
                std::memcpy(b, &x, 4);
                out.insert(out.end(), b, b + 4);
            } else if (kind == kTagFloat) {
                uint8_t b[8];
                std::memcpy(b, &v, 8);
                out.insert(out.end(), b, b + 8);
            } else if (f.bits == 8) {
                out.push_back(uint8_t(128 + std::lround(v * 127)));
            } else {
                const int64_t s = std::llround(v * double((int64_t(1) << (f.bits - 1)) - 1));
                for (int b = 0; b < f.bytesPerSample(); ++b)
                    out.push_back(uint8_t(uint64_t(s) >> (8 * b)));
            }
        }
    }
    return out;
}

struct Chunk {
    Chunk(std::string chunkId, std::vector<uint8_t> chunkBody,
          std::optional<uint32_t> declared = std::nullopt)
        : id(std::move(chunkId)), body(std::move(chunkBody)), declaredSize(declared) {}
    std::string id;
    std::vector<uint8_t> body;
    std::optional<uint32_t> declaredSize;  // the body's size unless given
};

// A RIFF file of the given form type; odd chunks get their pad byte.
inline std::vector<uint8_t> riffFile(const std::vector<Chunk>& chunks,
                                     const std::string& form = "WAVE",
                                     std::optional<uint32_t> riffSize = std::nullopt) {
    std::vector<uint8_t> body(form.begin(), form.end());
    for (const Chunk& c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        put32(body, c.declaredSize.value_or(uint32_t(c.body.size())));
        body.insert(body.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2)
            body.push_back(0);
    }
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    put32(out, riffSize.value_or(uint32_t(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::vector<uint8_t> wavFile(const Format& f, const std::vector<uint8_t>& samples) {
    return riffFile({{"fmt ", formatRecord(f)}, {"data", samples}});
}

}  // namespace wavetest
