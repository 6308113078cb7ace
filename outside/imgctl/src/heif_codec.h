// HEIF/HEIC reader over libheif: the primary image.
#pragma once

#include "dib.h"
#include "image_format.h"

#include <optional>
#include <span>

namespace imgctl {

// An ISO media file branded as HEIF and not as AVIF (libavif reads those).
bool looksLikeHeif(std::span<const uint8_t> head);

// Parses the boxes (no image data) and checks the primary image's size.
bool probeHeif(const ReadAt& readAt, std::string& error);

// 24-bit BGR, or 32-bit BGRA when the alpha plane makes some pixel not
// opaque; 10- and 12-bit images are cut to 8 bits, grids assembled and the
// irot/imir transforms applied (libheif's default).
std::optional<Dib> decodeHeif(std::span<const uint8_t> data, std::string& error);

}  // namespace imgctl
