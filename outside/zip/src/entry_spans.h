// Where each entry's bytes lie in an archive file. libzip trusts the central
// directory's offsets, so two entries may share bytes: local headers quoted
// inside another entry's deflate stream make a small archive unpack to a
// huge one. Checking that no two entries (nor an entry and the central
// directory) overlap bounds what an archive can unpack to by its own size.
#pragma once

#include <cstdint>
#include <string>

namespace zip32 {

// Reads the end records, the central directory and each local header of the
// archive open on fd (a regular file of fileSize bytes) with pread only.
// Returns an empty string when every entry's local header and data lie apart
// from all others and before the central directory, else a one-line reason.
// Data descriptors after an entry's data are not part of its span: streamed
// archives place the next local header right after them.
std::string checkEntrySpans(int fd, uint64_t fileSize);

// The entry count the end records declare (the ZIP64 one where present), read
// before anything else so an archive of millions of entries costs nothing;
// 0 when the end records cannot be read.
uint64_t declaredEntryCount(int fd, uint64_t fileSize);

}  // namespace zip32
