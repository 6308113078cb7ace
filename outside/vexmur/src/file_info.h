#pragma once

// Tags and format of a file on disk, read without decoding it.

#include "id3_tags.h"
#include "vexmur.h"

#include <string>

namespace vexmur {

// The largest ID3v2 tag read from disk; a longer tag (cover art, usually) is
// read as far as this, which still holds the text frames in practice.
constexpr size_t kMaxTagBytes = 16u << 20;

// False when the file cannot be read.  MP3 and WAV are read by our ID3
// reader, the other containers through TagLib.
bool readFileTags(const std::string& path, TagFields& tags);

// Fills format (zeroed first) from the file's first MPEG frame, WAV header or
// container headers; fields stay 0 for a file that is none of them.
void readFileFormat(const std::string& path, const TagFields& tags, FormatInfo& format);

}  // namespace vexmur
