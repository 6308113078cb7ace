#pragma once
// Small well-formed files of each format, built byte by byte, with the
// offsets of their structural boundaries so tests can cut and bend them.
#include "support.h"

#include <string>
#include <vector>

namespace hostile {

void putLe16(Bytes& b, std::uint32_t v);
void putLe32(Bytes& b, std::uint32_t v);
void putLe64(Bytes& b, std::uint64_t v);
void putBe32(Bytes& b, std::uint32_t v);
void setLe32(Bytes& b, std::size_t at, std::uint32_t v);
void setLe64(Bytes& b, std::size_t at, std::uint64_t v);
void append(Bytes& b, const Bytes& more);
void append(Bytes& b, const std::string& text);

// A file plus the offsets where each of its records begins and ends.
struct Layout {
    Bytes bytes;
    std::vector<std::size_t> boundaries;
};

// RIFF/WAVE: "RIFF" size "WAVE", then each chunk (id, declared size, body).
struct RiffChunk {
    std::string id;
    Bytes body;
    std::int64_t declaredSize = -1;  // -1: the body's size
};
Layout riffWave(const std::vector<RiffChunk>& chunks, std::int64_t riffSize = -1);
Bytes pcmFormat(int channels, int sampleRate, int bits);
Bytes pcmSilence(std::size_t bytes);

// PNG chunks with real CRCs.
Bytes pngChunk(const std::string& type, const Bytes& data);
Bytes pngSignature();
Bytes pngIhdr(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType);
Bytes zlibCompress(const Bytes& raw);
// Splits a PNG into chunk boundaries (after the signature and each chunk).
std::vector<std::size_t> pngBoundaries(const Bytes& png);
// JPEG marker segment starts, and the end of the file.
std::vector<std::size_t> jpegBoundaries(const Bytes& jpeg);

// A 2x1 GIF89a with a two-colour table, and its block boundaries.
Layout tinyGif();
// A 3x2 24-bit BMP, and its boundaries (file header, info header, rows).
Layout tinyBmp();

// ZIP archives built record by record.
struct ZipEntry {
    std::string name;
    Bytes data;
    bool deflate = true;
};
struct ZipLayout {
    Bytes bytes;
    std::vector<std::size_t> boundaries;  // local headers, data, central records, end record
    std::vector<std::size_t> localHeaders;
    std::vector<std::size_t> centralHeaders;
    std::size_t endRecord = 0;
};
ZipLayout zipArchive(const std::vector<ZipEntry>& entries, bool zip64 = false);
Bytes deflateRaw(const Bytes& raw);
std::uint32_t crc32Of(const Bytes& data);

// MPEG-1 layer III frames of silence (128 kbit/s, 44.1 kHz, 417 bytes each).
Bytes mp3Frames(int count);
// An ID3v2.3 tag holding `frames`, with a syncsafe size of their length.
Bytes id3v2Tag(const Bytes& frames, int major = 3);
Bytes id3Frame(const std::string& id, const Bytes& body, std::int64_t declaredSize = -1);
Bytes syncsafe(std::uint32_t v);

}  // namespace hostile
