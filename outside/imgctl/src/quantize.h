// Colour reduction to a palette of at most 256 entries (Wu's method).
#pragma once

#include "dib.h"

namespace imgctl {

// Replaces a 24- or 32-bit image by an 8-bit palette image of at most
// `colours` entries (2..256). Transparency is composited over white.
void quantizeTo8Bit(Dib& dib, int colours, bool dither);

}  // namespace imgctl
