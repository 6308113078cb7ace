#pragma once

// Tags and cover art through TagLib: Vorbis comments (FLAC, Ogg Vorbis,
// Opus), MP4 atoms, ASF attributes and ID3v2 in AIFF; the cover of MP3 too,
// whose texts stay with our own ID3 reader.

#include "id3_tags.h"
#include "media_decoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexmur {

// The largest picture handed out.
constexpr size_t kMaxCoverBytes = 16u << 20;
// The largest tag structure (ID3v2 tag, FLAC metadata, Vorbis comment
// packet, MP4 ilst atom, ASF header) given to TagLib, which reads it whole.
constexpr int64_t kMaxTagStructureBytes = 64ll << 20;

// Which tag layout a file carries, by its first bytes.
enum class TagLayout { None, Mpeg, Flac, OggVorbis, OggOpus, OggFlac, Mp4, Asf, Aiff };
TagLayout tagLayoutOf(const std::string& path);

enum class TagRead {
    Ok,        // read, or the file has no tags
    File,      // the file cannot be read
    TooLarge,  // a tag structure claims more than the cap: nothing was read
};

// Texts of the file's tags.  Fields stored as Latin-1 in ID3v2 (and ASF
// texts that are only widened bytes) go through the same Shift-JIS/Latin-1
// judgement as our ID3 reader's; several values of one field are joined
// with "; ".
TagRead readMediaTags(const std::string& path, TagLayout layout, TagFields& tags);

struct CoverArt {
    std::vector<uint8_t> data;
    std::string mimeType;  // by the picture's own signature
};

// The embedded front cover, else the first picture.  Ok with empty data when
// there is none; TooLarge when the picture or its tag exceeds the caps.
TagRead readCoverArt(const std::string& path, CoverArt& cover);

// image/jpeg, image/png, image/gif, image/bmp or image/webp by the data's
// signature; empty for anything else.
std::string pictureMimeType(const uint8_t* data, size_t size);

}  // namespace vexmur
