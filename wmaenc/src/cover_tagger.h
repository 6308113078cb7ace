// Covers for the containers whose FFmpeg muxer cannot write one: a
// METADATA_BLOCK_PICTURE comment in Ogg Opus, a WM/Picture attribute in ASF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace daskoro {

enum class CoverContainer { OggOpus, Asf };

struct Cover {
    std::string mimeType;  // "image/jpeg" or "image/png"
    std::vector<uint8_t> data;
};

// Adds cover as the front cover of the finished file at path. False when
// the file cannot be read back as that container or saved.
bool addCover(const std::string& path, CoverContainer container, const Cover& cover);

}  // namespace daskoro
