// Little-endian integers in byte buffers (RIFF, BMP, ZIP, ASF and the lock
// format all store them so). Callers check bounds.
#pragma once

#include <cstdint>
#include <vector>

namespace common {

// Lowest byte first: bytes 0x34, 0x12 give 0x1234.
constexpr uint16_t readLe16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
constexpr uint32_t readLe32(const uint8_t* p) {
    // Each byte is widened before shifting, so p[3] << 24 cannot reach the sign bit of an int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
constexpr uint64_t readLe64(const uint8_t* p) {
    // The first four bytes form the low half, the next four the high half.
    return uint64_t(readLe32(p)) | uint64_t(readLe32(p + 4)) << 32;
}

constexpr void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
constexpr void writeLe32(uint8_t* p, uint32_t v) {
    // Least significant byte first; each cast keeps the low eight bits.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
constexpr void writeLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Grows the vector, so callers need no room set aside beforehand.
inline void appendLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
inline void appendLe64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace common
