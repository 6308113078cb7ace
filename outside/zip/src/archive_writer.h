// Writes the archive with libzip; the file data comes deflated from
// ChunkDeflater and is copied into the archive as it is.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_collector.h"

namespace zip32 {

using ProgressFunction = std::function<void(double fraction)>;
// True once the caller wants the run to end early.
using StopFunction = std::function<bool()>;

// libzip writes into an unnamed file in archivePath's folder, which gets the
// name only when complete; on any failure, or an interruption of the
// process, nothing is left and an existing archive stays as it was. With a
// password (null or "" for none) every file entry is encrypted with WinZip
// AES-256; folders are not.
CollectOutcome writeArchive(const std::string& archivePath,
                            const std::vector<ArchiveEntry>& entries, int level,
                            const ProgressFunction& progress,
                            const StopFunction& stopRequested = {}, const char* password = nullptr);

}  // namespace zip32
