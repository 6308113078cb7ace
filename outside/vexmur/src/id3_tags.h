#pragma once

// ID3v2 (2.2, 2.3, 2.4) and ID3v1 tag reader.  A pure function over bytes so
// that it can be fuzzed: every size in the tag is distrusted.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vexmur {

struct TagFields {
    std::string title;  // UTF-8
    std::string artist;
    std::string album;
    std::string year;
    std::string comment;
    std::string genreName;
    int genre = -1;  // ID3v1 genre number
    int id3v2Version = 0;
    bool hasId3v1 = false;
};

// Bytes an ID3v2 tag at the head of a file claims, header included; 0 when
// head does not start with a valid ID3v2 header.
size_t id3v2TagSize(std::span<const uint8_t> head);

// head: the first bytes of the file (the whole ID3v2 tag when it fits);
// tail: the last 128 bytes of the file, or fewer.  ID3v2 fields win, ID3v1
// fills the fields ID3v2 leaves empty.
TagFields readTags(std::span<const uint8_t> head, std::span<const uint8_t> tail);

}  // namespace vexmur
