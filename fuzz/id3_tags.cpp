// The ID3v2/ID3v1 tag reader, fed the way the file reader feeds it: the head
// of the file up to the tag size its header claims, and the last 128 bytes.
#include "id3_tags.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    const size_t tagBytes =
        std::max<size_t>(vexmur::id3v2TagSize(file.first(std::min<size_t>(size, 10))), 10);
    const auto head = file.first(std::min(size, tagBytes));
    const auto tail = file.last(std::min<size_t>(size, 128));
    vexmur::readTags(head, tail);
    return 0;
}
