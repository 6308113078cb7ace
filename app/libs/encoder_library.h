#pragma once

namespace kelvarro {

// The WMA encoder library as the window's start-up and shut-down use it.
class EncoderLibrary {
public:
    virtual ~EncoderLibrary() = default;
    virtual void init() = 0;
    virtual void encodeStop() = 0;
    virtual void free() = 0;
};

}  // namespace kelvarro
