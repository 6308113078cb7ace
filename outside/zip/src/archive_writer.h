// Writes the archive with libzip; the file data comes deflated from
// ChunkDeflater and is copied into the archive as it is.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_collector.h"

namespace zip32 {

using ProgressFunction = std::function<void(double fraction)>;

// libzip writes to a temporary file beside archivePath and renames it into
// place when complete; on any failure nothing is left and an existing
// archive stays as it was.
CollectOutcome writeArchive(const std::string& archivePath,
                            const std::vector<ArchiveEntry>& entries, int level,
                            const ProgressFunction& progress);

}  // namespace zip32
