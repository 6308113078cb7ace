#pragma once

#include <array>
#include <cstdint>

namespace kelvarro {

// The MP3 player library as the window's start-up and shut-down use it.
class PlayerLibrary {
public:
    virtual ~PlayerLibrary() = default;
    virtual void init() = 0;
    virtual void setOption(const std::array<int32_t, 4>& option) = 0;
    virtual void close() = 0;
    virtual void free() = 0;
};

}  // namespace kelvarro
