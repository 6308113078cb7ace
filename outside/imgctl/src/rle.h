// BMP run-length codecs (RLE8 and RLE4).
#pragma once

#include "dib.h"

#include <span>

namespace imgctl {

// Decodes a bottom-up RLE stream into the top-down rows of dib, which must
// already be allocated at 8 (RLE8) or 4 (RLE4) bits. Pixels the stream skips
// keep palette index 0. Fails on a stream that runs past the image or ends
// before its last row.
bool decodeRle(std::span<const uint8_t> stream, Compression kind, Dib& dib, std::string& error);

// Encodes the rows of an 8-bit image as an RLE8 stream.
std::vector<uint8_t> encodeRle8(const Dib& dib);

}  // namespace imgctl
