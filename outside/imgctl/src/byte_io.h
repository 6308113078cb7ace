// Little- and big-endian helpers for header parsing; callers check bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/little_endian.h"

namespace imgctl {

using common::appendLe16;
using common::appendLe32;
using common::readLe16;
using common::readLe32;

inline uint16_t readBe16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t readBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Span readers return 0 past the end, so a short header reads as zeros.
inline uint16_t readLe16(std::span<const uint8_t> s, size_t at) {
    return at + 2 <= s.size() ? readLe16(s.data() + at) : 0;
}
inline uint32_t readLe32(std::span<const uint8_t> s, size_t at) {
    return at + 4 <= s.size() ? readLe32(s.data() + at) : 0;
}

}  // namespace imgctl
