// PNG reader and writer over libpng.
#pragma once

#include "dib.h"
#include "file_io.h"

#include <optional>
#include <span>

namespace imgctl {

bool looksLikePng(std::span<const uint8_t> head);
bool probePng(std::span<const uint8_t> head, int64_t& width, int64_t& height, std::string& error);

// 16-bit samples keep their high byte. Palette images without transparency
// stay palette images; gray ones get the gray ramp; anything with
// transparency (alpha channel or tRNS) becomes 32-bit BGRA. Broken optional
// chunks are skipped.
std::optional<Dib> decodePng(std::span<const uint8_t> data, std::string& error);

bool encodePng(const Dib& dib, bool interlace, const ByteSink& sink, std::string& error);
bool encodePng(const Dib& dib, bool interlace, std::vector<uint8_t>& out, std::string& error);

}  // namespace imgctl
