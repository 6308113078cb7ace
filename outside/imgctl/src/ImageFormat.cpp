/*
 * Recognises image formats by their leading bytes, in the order PNG, JPEG, GIF, BMP. decodeImage
 * hands the whole file to the matching decoder. probeImage reads only as much as it needs through
 * readAt and checks the declared size with dimensionsAllowed, without decoding pixels. JPEG and
 * GIF keep their size beyond a fixed header, so their probes walk the file's segments or blocks to
 * find it.
 */
#include "ImageFormat.h"

#include "Bmp.h"
#include "ByteIo.h"
#include "Gif.h"
#include "Jpeg.h"
#include "Png.h"

#include <algorithm>

namespace imgctl {

namespace {

// Walks the marker segments to the frame header. Only the frame types the
// decoder handles count: baseline, extended, progressive and their
// arithmetic-coded forms.
bool probeJpeg(const ReadAt& readAt, std::string& error) {
    // Starts just after the two-byte start-of-image marker.
    uint64_t pos = 2;
    uint8_t head[9];
    // The cap on segments bounds the walk on crafted input.
    for (int segments = 0; segments < 4096; ++segments) {
        if (readAt(pos, head, 2) != 2 || head[0] != 0xff)
            break;
        uint8_t marker = head[1];
        // Each fill byte moves pos by one, so for FF FF C0 pos ends on the last FF, and the
        // following pos += 2 lands just after the marker.
        while (marker == 0xff) {  // fill bytes
            ++pos;
            if (readAt(pos, head, 2) != 2)
                break;
            marker = head[1];
        }
        pos += 2;
        // TEM and the restart markers carry no length field.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;
        if (marker == 0xd9 || marker == 0xda)
            break;  // image end or scan data before any frame header
        if (readAt(pos, head, 2) != 2)
            break;
        const uint16_t length = readBe16(head);
        if (length < 2)
            break;
        // C4, C8 and CC fall in the frame range but are not frame headers.
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            const bool supported = marker == 0xc0 || marker == 0xc1 || marker == 0xc2 ||
                                   marker == 0xc9 || marker == 0xca;
            // head: precision, height, width, components; only 8-bit samples decode.
            if (!supported || readAt(pos + 2, head, 6) != 6 || head[0] != 8) {
                error = "unsupported JPEG frame";
                return false;
            }
            return dimensionsAllowed(readBe16(head + 3), readBe16(head + 1), error);
        }
        // pos is at the length field, and the length counts its own two bytes, so this lands on
        // the next marker.
        pos += length;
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
    // The global colour table holds 3 * 2^(N+1) bytes; for N = 7 that is 768.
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
            if (!(head[10] & 0x80) && !(desc[8] & 0x80)) {
                error = "GIF has no colour table";
                return false;
            }
            // Both the frame and the logical screen widened to hold it must fit the limit: a
            // 20-pixel frame at left 19990 makes a 20010-wide canvas, which is refused.
            return dimensionsAllowed(w, h, error) &&
                   dimensionsAllowed(std::max(screenW, left + w), std::max(screenH, top + h),
                                     error);
        }
        // Only an extension block (0x21) continues the walk; the trailer or any other byte ends
        // it.
        if (intro[0] != 0x21 || readAt(pos + 1, intro, 1) != 1)
            break;
        pos += 2;  // introducer and label, then sub-blocks up to an empty one
        uint8_t length = 0;
        // Each sub-block is a length byte followed by that many bytes, so a length of 4 skips 5.
        while (readAt(pos, &length, 1) == 1 && length != 0)
            pos += 1u + length;
        // A nonzero length here means the file ended inside the sub-blocks.
        if (length != 0)
            break;
        ++pos;
    }
    error = "GIF has no image";
    return false;
}

}  // namespace

bool hasKnownSignature(std::span<const uint8_t> head) {
    return looksLikePng(head) || looksLikeJpeg(head) || looksLikeGif(head) || looksLikeBmp(head);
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
    error = "not a BMP, PNG, JPEG or GIF image";
    return std::nullopt;
}

bool probeImage(const ReadAt& readAt, std::string& error) {
    // Enough for the largest BMP header with its masks.
    std::vector<uint8_t> head(14 + 124 + 16);
    // Shrunk to the bytes actually read, so a short file gives the signature checks a short span.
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
    error = "not a BMP, PNG, JPEG or GIF image";
    return false;
}

}  // namespace imgctl
