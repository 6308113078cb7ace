/*
 * Builds ID3 tags as byte vectors: cat joins pieces, the frame builders wrap a body in a v2.2,
 * v2.3 or v2.4 frame header, and tag wraps frames in an ID3v2 header. The text helpers prefix the
 * encoding byte that a text frame begins with, and id3v1 makes the fixed-size trailer. In frame23,
 * frame24 and tag, a size below zero means the real body size; any other value is written into the
 * header while the body stays as given, so a header can disagree with its bytes.
 */
#pragma once

// Builders for ID3 tags, including forged sizes for hostile cases.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vexmur::test {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes text(const std::string& s) {
    return {s.begin(), s.end()};
}
inline Bytes raw(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Four 7-bit groups, highest first, so each byte stays below 0x80 and bits above 27 are lost.
// Example: 300 gives 00 00 02 2C.
inline Bytes syncsafe(uint32_t v) {
    return raw({int(v >> 21 & 0x7F), int(v >> 14 & 0x7F), int(v >> 7 & 0x7F), int(v & 0x7F)});
}
inline Bytes bigEndian(uint32_t v) {
    return raw({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// Frame builders; size overrides the real body size to forge hostile frames.
inline Bytes frame22(const char* id, const Bytes& body) {
    const auto n = body.size();
    // v2.2 frames have a 3-byte big-endian size holding only the low 24 bits of n, and no flags.
    return cat({text(id), raw({int(n >> 16), int(n >> 8 & 0xFF), int(n & 0xFF)}), body});
}
inline Bytes frame23(const char* id, const Bytes& body, uint16_t flags = 0, int64_t size = -1) {
    return cat({text(id), bigEndian(size < 0 ? uint32_t(body.size()) : uint32_t(size)),
                raw({flags >> 8, flags & 0xFF}), body});
}
inline Bytes frame24(const char* id, const Bytes& body, uint16_t flags = 0, int64_t size = -1) {
    return cat({text(id), syncsafe(size < 0 ? uint32_t(body.size()) : uint32_t(size)),
                raw({flags >> 8, flags & 0xFF}), body});
}
inline Bytes tag(int version, uint8_t flags, const Bytes& body, int64_t size = -1) {
    return cat({text("ID3"), raw({version, 0, flags}),
                syncsafe(size < 0 ? uint32_t(body.size()) : uint32_t(size)), body});
}

inline Bytes latin1(const std::string& s) {
    return cat({raw({0}), text(s)});
}
inline Bytes utf8(const std::string& s) {
    return cat({raw({3}), text(s)});
}
// UTF-16 little endian with BOM, from code units.
inline Bytes utf16(std::initializer_list<uint16_t> units) {
    Bytes out = raw({1, 0xFF, 0xFE});
    for (uint16_t u : units) {
        out.push_back(u & 0xFF);
        out.push_back(u >> 8);
    }
    return out;
}

// Each field is padded with zeros or cut to 30 bytes. Then come the year 1999, a 30-byte zero
// comment and the genre byte, 128 bytes in all with the TAG marker.
inline Bytes id3v1(const Bytes& title, const Bytes& artist, const Bytes& album, int genre = 255) {
    Bytes out = text("TAG");
    for (const Bytes* field : {&title, &artist, &album}) {
        Bytes f = *field;
        f.resize(30, 0);
        out.insert(out.end(), f.begin(), f.end());
    }
    Bytes rest = text("1999");
    rest.resize(4 + 30, 0);
    out.insert(out.end(), rest.begin(), rest.end());
    out.push_back(static_cast<uint8_t>(genre));
    return out;
}

inline Bytes withoutLast(Bytes bytes, size_t count) {
    // count must not exceed the vector's size.
    bytes.resize(bytes.size() - count);
    return bytes;
}

// Inserts a 0x00 after every 0xFF.
inline Bytes unsynchronise(const Bytes& in) {
    Bytes out;
    for (uint8_t b : in) {
        out.push_back(b);
        if (b == 0xFF)
            out.push_back(0);
    }
    return out;
}

}  // namespace vexmur::test
