// WebP reader over libwebp: still images and the first frame of animations.
#pragma once

#include "dib.h"
#include "file_io.h"

#include <optional>
#include <span>

namespace imgctl {

bool looksLikeWebp(std::span<const uint8_t> head);

// Header-only size check from the first bytes of the file.
bool probeWebp(std::span<const uint8_t> head, std::string& error);

// 24-bit BGR, or 32-bit BGRA when some pixel is not opaque; an animation
// gives its first frame on the canvas. The EXIF orientation is applied.
std::optional<Dib> decodeWebp(std::span<const uint8_t> data, std::string& error);

// The format's own limit on either side, below ours.
inline constexpr int32_t kMaxWebpSidePixels = 16383;

// Lossy at quality 1..100, or lossless, where quality trades time for size
// and every pixel, transparent ones included, is kept exactly. Palette images
// are expanded to RGB; 32-bit images keep their alpha.
bool encodeWebp(const Dib& dib, int quality, bool lossless, const ByteSink& sink,
                std::string& error);

}  // namespace imgctl
