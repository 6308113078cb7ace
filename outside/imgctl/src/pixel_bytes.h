// Zeroed byte buffer for pixel rows and frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace imgctl {

// Pixel rows in memory from calloc: a large image's rows cost no page until
// a decoder writes them, so a file that declares a huge image and then fails
// early stays cheap (a vector would zero, and in unoptimised builds visit,
// every byte first).
class PixelBytes {
public:
    PixelBytes() = default;
    explicit PixelBytes(size_t size) : data_(zeroed(size)), size_(size) {}
    PixelBytes(const PixelBytes& other) : PixelBytes(other.size_) {
        if (size_)
            std::memcpy(data_.get(), other.data_.get(), size_);
    }
    PixelBytes(PixelBytes&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    PixelBytes& operator=(PixelBytes other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }

    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size_; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    static std::unique_ptr<uint8_t[], Free> zeroed(size_t size) {
        if (size == 0)
            return nullptr;
        if (auto* p = static_cast<uint8_t*>(std::calloc(size, 1)))
            return std::unique_ptr<uint8_t[], Free>(p);
        throw std::bad_alloc();
    }

    std::unique_ptr<uint8_t[], Free> data_;
    size_t size_ = 0;
};

}  // namespace imgctl
