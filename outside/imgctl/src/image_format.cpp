#include "image_format.h"

#include "avif_codec.h"
#include "bmp.h"
#include "byte_io.h"
#include "gif.h"
#include "heif_codec.h"
#include "jpeg.h"
#include "png_codec.h"
#include "tiff_codec.h"
#include "webp_codec.h"

#include <algorithm>

namespace imgctl {

namespace {

// Reads forward through a file in blocks, so walking a marker stream costs
// one read per block rather than one per byte.
class ByteCursor {
public:
    explicit ByteCursor(const ReadAt& readAt) : m_readAt(readAt), m_block(64 << 10) {}

    // The byte at pos, or -1 past the end of the file.
    int at(uint64_t pos) {
        if (pos < m_start || pos - m_start >= m_size) {
            m_start = pos;
            m_size = m_readAt(pos, m_block.data(), m_block.size());
            if (m_size == 0)
                return -1;
        }
        return m_block[size_t(pos - m_start)];
    }

private:
    const ReadAt& m_readAt;
    std::vector<uint8_t> m_block;
    uint64_t m_start = 0;
    size_t m_size = 0;
};

// Walks the marker segments to the frame header the way libjpeg reads them,
// so that every file the decoder opens probes as an image: bytes before a
// marker are skipped up to the next 0xFF (junk after a segment whose length
// is wrong), as are fill bytes and stuffed FF 00 pairs; a segment length
// below 2 covers only the length field. Only the frame types the decoder
// handles count: baseline, extended, progressive and their arithmetic-coded
// forms.
bool probeJpeg(const ReadAt& readAt, std::string& error) {
    ByteCursor in(readAt);
    uint64_t pos = 2;
    for (;;) {
        int c = in.at(pos++);
        while (c >= 0 && c != 0xff)
            c = in.at(pos++);
        while (c == 0xff)
            c = in.at(pos++);
        if (c < 0)
            break;
        const int marker = c;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;  // stuffed zero, TEM, RSTn: no length
        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda)
            break;  // second image start, image end, or scan data before any frame header
        const int high = in.at(pos), low = in.at(pos + 1);
        if (high < 0 || low < 0)
            break;
        const uint16_t length = uint16_t(high << 8 | low);
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            const bool supported = marker == 0xc0 || marker == 0xc1 || marker == 0xc2 ||
                                   marker == 0xc9 || marker == 0xca;
            // precision, height, width; only 8-bit samples decode.
            uint8_t head[5];
            for (int i = 0; i < 5; ++i) {
                const int b = in.at(pos + 2 + uint64_t(i));
                if (b < 0) {
                    error = "JPEG frame header is truncated";
                    return false;
                }
                head[i] = uint8_t(b);
            }
            if (!supported || head[0] != 8) {
                error = "unsupported JPEG frame";
                return false;
            }
            return dimensionsAllowed(readBe16(head + 3), readBe16(head + 1), error);
        }
        pos += length < 2 ? 2 : length;
    }
    error = "JPEG has no frame header";
    return false;
}

// Walks past the colour table and extensions to the first frame, which
// decides the size the decoder will need.
bool probeGif(const ReadAt& readAt, std::string& error) {
    uint8_t head[13];
    if (readAt(0, head, 13) != 13) {
        error = "GIF header is truncated";
        return false;
    }
    const int64_t screenW = readLe16(head + 6), screenH = readLe16(head + 8);
    uint64_t pos = 13;
    if (head[10] & 0x80)
        pos += 3u << ((head[10] & 7) + 1);
    for (int blocks = 0; blocks < 65536; ++blocks) {
        uint8_t intro[2];
        if (readAt(pos, intro, 1) != 1)
            break;
        if (intro[0] == 0x2c) {
            uint8_t desc[9];
            if (readAt(pos + 1, desc, 9) != 9)
                break;
            const int64_t left = readLe16(desc), top = readLe16(desc + 2);
            const int64_t w = readLe16(desc + 4), h = readLe16(desc + 6);
            return dimensionsAllowed(w, h, error) &&
                   dimensionsAllowed(std::max(screenW, left + w), std::max(screenH, top + h),
                                     error);
        }
        if (intro[0] != 0x21 || readAt(pos + 1, intro, 1) != 1)
            break;
        pos += 2;  // introducer and label, then sub-blocks up to an empty one
        uint8_t length = 0;
        while (readAt(pos, &length, 1) == 1 && length != 0)
            pos += 1u + length;
        if (length != 0)
            break;
        ++pos;
    }
    error = "GIF has no image";
    return false;
}

}  // namespace

bool hasKnownSignature(std::span<const uint8_t> head) {
    return looksLikePng(head) || looksLikeJpeg(head) || looksLikeGif(head) || looksLikeBmp(head) ||
           looksLikeWebp(head) || looksLikeTiff(head) || looksLikeHeif(head) || looksLikeAvif(head);
}

std::optional<Dib> decodeImage(std::span<const uint8_t> data, std::string& error) {
    if (looksLikePng(data))
        return decodePng(data, error);
    if (looksLikeJpeg(data))
        return decodeJpeg(data, error);
    if (looksLikeGif(data))
        return decodeGif(data, error);
    if (looksLikeBmp(data))
        return decodeBmp(data, error);
    if (looksLikeWebp(data))
        return decodeWebp(data, error);
    if (looksLikeTiff(data))
        return decodeTiff(data, error);
    if (looksLikeAvif(data))
        return decodeAvif(data, error);
    if (looksLikeHeif(data))
        return decodeHeif(data, error);
    error = kUnknownFormat;
    return std::nullopt;
}

bool probeImage(const ReadAt& readAt, std::string& error) {
    // Enough for the largest BMP header with its masks, a WebP canvas size
    // and the brands of an ISO media file.
    std::vector<uint8_t> head(14 + 124 + 16);
    head.resize(readAt(0, head.data(), head.size()));
    int64_t width = 0, height = 0;
    if (looksLikePng(head))
        return probePng(head, width, height, error);
    if (looksLikeJpeg(head))
        return probeJpeg(readAt, error);
    if (looksLikeGif(head))
        return probeGif(readAt, error);
    if (looksLikeBmp(head))
        return probeBmp(head, width, height, error);
    if (looksLikeWebp(head))
        return probeWebp(head, error);
    if (looksLikeTiff(head))
        return probeTiff(readAt, error);
    if (looksLikeAvif(head))
        return probeAvif(readAt, error);
    if (looksLikeHeif(head))
        return probeHeif(readAt, error);
    error = kUnknownFormat;
    return false;
}

}  // namespace imgctl
