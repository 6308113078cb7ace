#pragma once

#include "cost_policy.h"
#include "file_io.h"
#include "lock_header.h"
#include "lock_stream.h"
#include "password_key.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zant {

// Reading a locked file as data: where its header is, what it says, and the
// rules every reader applies to it (the stub on itself, the library on a file
// it was handed). Nothing here runs the file.

// The stored name as a file name in the target folder: its last component
// only, so the output always lands in that folder; names that would not make
// a file there ("", ".", "..") give nothing.
std::optional<std::string> restoredFileName(std::string_view storedName);

enum class LockedOpen {
    Opened,
    CannotOpen,  // open() failed
    NotRegular,  // a folder, a FIFO, a device...
    NotLocked,   // no ELF image, or no lock header after it
    Damaged,     // a lock header, but its fields or the file's length do not fit
};

struct LockedFile {
    FileHandle file;
    std::uint64_t size = 0;
    OpenedHeader header;
};

// Opens `path` without blocking (a FIFO cannot hold the caller) and, for a
// regular file, reads the header at the end of its ELF image, requiring the
// payload to end exactly at the file's end.
LockedOpen openLockedFile(const std::string& path, LockedFile& out);

// True when `path` is a regular file with an ELF image followed by a lock
// header (its magic checks). Reads the ELF tables and the 512-byte header
// only; hashes nothing.
bool isLockedFile(const char* path);

enum class CostCheck { Accepted, OutOfRange, Malformed };

// The password-hash cost a verifier records, against the range this build
// accepts (cost_policy's floor, password_key's ceiling). Inline: the cost
// policy is linked into each final binary, not into this library.
inline CostCheck checkRecordedCost(std::span<const std::uint8_t> verifier) {
    if (!recordedLimits(verifier))
        return CostCheck::Malformed;
    // A verifier below the writer's cost makes the password cheap to guess
    // (no writer users run makes one); one above the ceiling would let the
    // file exhaust the reader's memory or time.
    const auto limits = verifierLimits(verifier);
    return limits && acceptedPwhashCost(*limits) ? CostCheck::Accepted : CostCheck::OutOfRange;
}

// Deciphers the payload of `locked` into `write`, progress 10..100.
StreamStatus restorePayload(const LockedFile& locked, const PayloadKey& key,
                            const PieceWriter& write, LockProgress* progress);

}  // namespace zant
