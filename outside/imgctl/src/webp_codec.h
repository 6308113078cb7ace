// WebP reader over libwebp: still images and the first frame of animations.
#pragma once

#include "dib.h"

#include <optional>
#include <span>

namespace imgctl {

bool looksLikeWebp(std::span<const uint8_t> head);

// Header-only size check from the first bytes of the file.
bool probeWebp(std::span<const uint8_t> head, std::string& error);

// 24-bit BGR, or 32-bit BGRA when some pixel is not opaque; an animation
// gives its first frame on the canvas. The EXIF orientation is applied.
std::optional<Dib> decodeWebp(std::span<const uint8_t> data, std::string& error);

}  // namespace imgctl
