#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zant {

using ByteTable = std::array<std::uint8_t, 256>;

// The two inner loops of the lock transform, in a plain and in vector forms.
struct ByteMapper {
    const char* name;
    // data[i] = t[data[i]] for i in [0, n).
    void (*map)(std::uint8_t* data, std::size_t n, const ByteTable& t);
    // For i in [begin, end), end <= n / 2: the pair (i, n-1-i) swapped, both
    // bytes mapped through t.
    void (*mapSwap)(std::uint8_t* data, std::size_t n, const ByteTable& t, std::size_t begin,
                    std::size_t end);
};

// The plain form first, then every vector form this processor runs.
std::vector<ByteMapper> availableByteMappers();

// The fastest of them, chosen once.
const ByteMapper& bestByteMapper();

}  // namespace zant
