// The picture sizes a HEIF file codes, read before libheif decodes any.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace imgctl {

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The largest picture the sequence parameter sets of an HEVC decoder
// configuration record (the payload of an hvcC box) code; nullopt when it
// holds no readable one.
std::optional<PictureSize> hevcCodedSize(std::span<const uint8_t> hvcC);

// False, with the size-limit error, when a picture libheif would allocate
// for the primary image (its HEVC pictures, with grid tiles and alpha, and
// the canvas of a grid or overlay) is over our limits or far over the size
// its item declares. libheif allocates what the stream and the grid code,
// not the declared size, so a small file could otherwise cost gigabytes.
// Boxes it cannot follow are left for libheif to refuse.
bool heifCodedSizesAllowed(std::span<const uint8_t> file, std::string& error);

}  // namespace imgctl
