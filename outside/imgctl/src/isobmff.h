// Brand sniffing for the ISO base media file formats (HEIF, AVIF).
#pragma once

#include "byte_io.h"

#include <cstring>
#include <initializer_list>
#include <span>

namespace imgctl {

// Whether the file starts with an "ftyp" box whose major or compatible
// brands include one of brands; only the bytes in head are looked at.
inline bool ftypHasBrand(std::span<const uint8_t> head, std::initializer_list<const char*> brands) {
    if (head.size() < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0)
        return false;
    const size_t boxSize = readBe32(head.data());
    if (boxSize < 16)
        return false;
    const size_t end = std::min(boxSize, head.size());
    auto matches = [&](size_t at) {
        for (const char* brand : brands)
            if (std::memcmp(head.data() + at, brand, 4) == 0)
                return true;
        return false;
    };
    if (matches(8))
        return true;
    for (size_t at = 16; at + 4 <= end; at += 4)
        if (matches(at))
            return true;
    return false;
}

}  // namespace imgctl
