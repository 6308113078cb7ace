// TIFF reader over libtiff: the first page, through libtiff's RGBA path.
#pragma once

#include "dib.h"
#include "image_format.h"

#include <optional>
#include <span>

namespace imgctl {

bool looksLikeTiff(std::span<const uint8_t> head);

// Reads the first directory only and checks the declared size.
bool probeTiff(const ReadAt& readAt, std::string& error);

// 24-bit BGR, or 32-bit BGRA when an extra alpha sample makes some pixel
// not opaque. 16-bit samples keep their high byte, CMYK becomes RGB, and
// the Orientation tag is applied.
std::optional<Dib> decodeTiff(std::span<const uint8_t> data, std::string& error);

}  // namespace imgctl
