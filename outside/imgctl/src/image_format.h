// Format recognition and dispatch to the codecs.
#pragma once

#include "dib.h"

#include <functional>
#include <optional>
#include <span>

namespace imgctl {

// Largest file ToDIB reads: a 32-bit BMP at the pixel limit, with room.
inline constexpr size_t kMaxFileBytes = size_t(1) << 31;

// How many bytes hasKnownSignature needs to tell every format apart (the
// brands of HEIF and AVIF files come after the first 16).
inline constexpr size_t kSignatureBytes = 64;

inline constexpr const char* kUnknownFormat =
    "not a BMP, PNG, JPEG, GIF, WebP, TIFF, HEIF or AVIF image";

// Decodes a whole file held in memory. This is the entry for the tests and
// for fuzzing: it never touches the file system.
std::optional<Dib> decodeImage(std::span<const uint8_t> data, std::string& error);

// Whether the first bytes of a file carry the signature of a known format;
// lets callers skip reading large files of other kinds.
bool hasKnownSignature(std::span<const uint8_t> head);

// Reads up to n bytes at offset and returns how many it read.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* out, size_t n)>;

// Header-only check: the format is one decodeImage knows and the declared
// size is within the limits. Reads little more than the headers.
bool probeImage(const ReadAt& readAt, std::string& error);

}  // namespace imgctl
