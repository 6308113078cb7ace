#pragma once

#include <array>
#include <cstdint>

namespace zant {

// The lock substitution S and its exact inverse, as constant data.
extern const std::array<std::uint8_t, 256> kLockSubstitution;
extern const std::array<std::uint8_t, 256> kUnlockSubstitution;

}  // namespace zant
