// Zeroed byte buffer for pixel rows and frames.
#pragma once

#include <sys/mman.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace imgctl {

// Pixel rows in fresh zeroed memory: a large image's rows cost no page until
// a decoder writes them, so a file that declares a huge image and then fails
// early stays cheap (a vector would zero, and in unoptimised builds visit,
// every byte first). Buffers of a few megabytes get a mapping of their own
// in huge pages: a 12-megapixel photo in small pages takes some 9000 page
// faults on its first write, a third of the time of a JPEG to JPEG copy.
class PixelBytes {
public:
    PixelBytes() = default;
    explicit PixelBytes(size_t size) : data_(zeroed(size)), size_(size) {
        allocatedOnThread() += size;
    }
    PixelBytes(const PixelBytes& other) : PixelBytes(other.size_) {
        if (size_)
            std::memcpy(data_, other.data_, size_);
    }
    PixelBytes(PixelBytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PixelBytes& operator=(PixelBytes other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~PixelBytes() { release(data_, size_); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size_; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }

    // Bytes of every buffer made on the calling thread so far, so a test can
    // hold a decoder to what a file needs.
    static size_t& allocatedOnThread() {
        thread_local size_t bytes = 0;
        return bytes;
    }

    // Whether a buffer of this size gets its own mapping.
    static bool mapped(size_t size) { return size >= kMappedFrom; }

private:
    static constexpr size_t kHugePage = size_t(2) << 20;
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer watches the edges of heap blocks only.
    static constexpr size_t kMappedFrom = SIZE_MAX;
#else
    static constexpr size_t kMappedFrom = 2 * kHugePage;
#endif

    static size_t mappedLength(size_t size) {
        return (size + kHugePage - 1) / kHugePage * kHugePage;
    }

    static uint8_t* zeroed(size_t size) {
        if (size == 0)
            return nullptr;
        if (!mapped(size)) {
            if (auto* p = static_cast<uint8_t*>(std::calloc(size, 1)))
                return p;
            throw std::bad_alloc();
        }
        // Huge pages need a start on a 2 MiB boundary: map one page more
        // and give back the unaligned head and tail.
        const size_t length = mappedLength(size);
        if (length < size || length > SIZE_MAX - kHugePage)
            throw std::bad_alloc();
        void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        auto* base = static_cast<uint8_t*>(raw);
        const size_t head = (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
        if (head)
            ::munmap(base, head);
        if (head != kHugePage)
            ::munmap(base + head + length, kHugePage - head);
        // Only advice: in small pages the memory works the same.
        ::madvise(base + head, length, MADV_HUGEPAGE);
        return base + head;
    }

    static void release(uint8_t* data, size_t size) {
        if (!data)
            return;
        if (mapped(size))
            ::munmap(data, mappedLength(size));
        else
            std::free(data);
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace imgctl
