// AVIF reader over libavif: the primary image (the first of a sequence).
#pragma once

#include "dib.h"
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

}  // namespace imgctl
