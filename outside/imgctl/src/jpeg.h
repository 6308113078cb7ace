// JPEG reader and writer over libjpeg-turbo.
#pragma once

#include "dib.h"
#include "file_io.h"

#include <optional>
#include <span>

namespace imgctl {

bool looksLikeJpeg(std::span<const uint8_t> head);

// Colour images become 24-bit BGR, grayscale ones 8-bit with the gray ramp,
// CMYK and YCCK are converted to RGB; the EXIF orientation is applied.
// Refused when pixels would be made up for data that is not there; a file
// that only lacks its end marker loads.
std::optional<Dib> decodeJpeg(std::span<const uint8_t> data, std::string& error);

bool encodeJpeg(const Dib& dib, int quality, bool progressive, const ByteSink& sink,
                std::string& error);
bool encodeJpeg(const Dib& dib, int quality, bool progressive, std::vector<uint8_t>& out,
                std::string& error);

}  // namespace imgctl
