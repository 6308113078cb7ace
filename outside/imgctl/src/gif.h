// GIF reader over giflib: the first frame on its logical screen.
#pragma once

#include "dib.h"

#include <optional>
#include <span>

namespace imgctl {

bool looksLikeGif(std::span<const uint8_t> head);

// A frame that covers the screen without transparency stays an 8-bit
// palette image; otherwise the result is 32-bit BGRA, transparent where the
// frame leaves the screen uncovered. Without a colour table the indexes are
// gray levels.
std::optional<Dib> decodeGif(std::span<const uint8_t> data, std::string& error);

}  // namespace imgctl
