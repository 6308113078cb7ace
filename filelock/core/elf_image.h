#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace zant {

// Reads `size` bytes at `offset` into `out`; false when they are not there.
using ByteReader = std::function<bool(std::uint64_t offset, void* out, std::size_t size)>;

// Where a 64-bit little-endian ELF image ends in its file: the furthest of the
// section header table, the program header table, the file contents of every
// section and of every segment. Anything appended after that (the lock
// header and payload) is not part of the image. Nothing when the bytes are
// not such an ELF file or a table is out of range.
std::optional<std::uint64_t> elfImageEnd(const ByteReader& read);

// The same over bytes held in memory.
std::optional<std::uint64_t> elfImageEnd(std::span<const std::uint8_t> bytes);

}  // namespace zant
