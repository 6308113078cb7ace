// Windows BMP reader and writer.
#pragma once

#include "dib.h"
#include "file_io.h"

#include <optional>
#include <span>

namespace imgctl {

bool looksLikeBmp(std::span<const uint8_t> head);

// Reads width and height from a BMP header without decoding pixels.
bool probeBmp(std::span<const uint8_t> head, int64_t& width, int64_t& height, std::string& error);

std::optional<Dib> decodeBmp(std::span<const uint8_t> data, std::string& error);

// Writes the file as header, palette, then the rows (or the kept RLE
// stream), so no second copy of the pixels is made.
void encodeBmp(const Dib& dib, const ByteSink& sink);
std::vector<uint8_t> encodeBmp(const Dib& dib);

}  // namespace imgctl
