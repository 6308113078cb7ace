#pragma once

#include <cstdint>
#include <span>

namespace zant {

// The sfxstub executable, embedded byte for byte when the library is built.
std::span<const std::uint8_t> stubImage();

}  // namespace zant
