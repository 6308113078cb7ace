// EXIF orientation: reading the tag and turning the image upright.
#pragma once

#include "dib.h"

#include <span>

namespace imgctl {

// Orientation 1..8 from the payload of an APP1 "Exif" segment; 1 when the
// segment is not EXIF, carries no orientation or is malformed.
int exifOrientation(std::span<const uint8_t> app1);

// The same from a bare TIFF header and its first directory, as WebP stores
// its EXIF chunk.
int tiffOrientation(std::span<const uint8_t> tiff);

// Applies the transform that displays an image of the given orientation
// upright. Works on 8-, 24- and 32-bit images.
void applyOrientation(Dib& dib, int orientation);

}  // namespace imgctl
