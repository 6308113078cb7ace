// AVIF reader over libavif: the primary image (the first of a sequence).
#pragma once

#include "dib.h"
#include "file_io.h"
#include "image_format.h"

#include <optional>
#include <span>

namespace imgctl {

bool looksLikeAvif(std::span<const uint8_t> head);

// Parses the boxes (no image data) and checks the image's size.
bool probeAvif(const ReadAt& readAt, std::string& error);

// 24-bit BGR, or 32-bit BGRA when the alpha plane makes some pixel not
// opaque; 10- and 12-bit images are cut to 8 bits and the irot/imir
// transforms applied.
std::optional<Dib> decodeAvif(std::span<const uint8_t> data, std::string& error);

// 8-bit 4:2:0 sRGB at quality 1..100 (mapped onto the AV1 quantiser), with a
// lossless alpha plane when the image is 32-bit. Palette images are expanded
// to RGB.
bool encodeAvif(const Dib& dib, int quality, const ByteSink& sink, std::string& error);

}  // namespace imgctl
