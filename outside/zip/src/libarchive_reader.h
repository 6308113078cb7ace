// Archives other than ZIP (LZH, 7z, RAR, CAB, ISO 9660, tar and cpio, the
// tars compressed with gzip, bzip2, xz, lzip, zstd or lz4), read through
// libarchive under the rules UnZip keeps for ZIP.
#pragma once

#include <functional>
#include <string>

#include "archive_listing.h"
#include "extractor.h"

namespace zip32 {

// True when the file's content is not a ZIP and libarchive takes it: a
// format it knows, or a compression it knows around anything. The name
// plays no part. Everything else is left to the ZIP reader, which says why
// it is no archive.
bool isLibarchiveArchive(const std::string& path);

ExtractOutcome extractWithLibarchive(const UnzipCommand& command, const ExtractHooks& hooks);

ExtractOutcome listWithLibarchive(const std::string& path,
                                  const std::function<void(const ListedEntry&)>& onEntry);

}  // namespace zip32
