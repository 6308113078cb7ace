#pragma once

#include "lock_format.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

namespace zant {

// Locking and unlocking in pieces, so memory stays bounded whatever the
// file's size. The bytes are exactly those of lockPayload / unlockPayload.

// Small enough that a piece stays in the second-level cache from the read
// through the cipher to the write.
inline constexpr std::size_t kStreamPieceBytes = 256u << 10;

// Reads exactly `size` bytes at `offset`; false on an error or a short read.
using PieceReader = std::function<bool(std::uint64_t offset, std::uint8_t* data, std::size_t size)>;
// Writes `size` bytes at `offset`; false on an error.
using PieceWriter =
    std::function<bool(std::uint64_t offset, const std::uint8_t* data, std::size_t size)>;

struct StreamOptions {
    std::size_t pieceBytes = kStreamPieceBytes;  // a multiple of 64
    // Reading and one half of the work on a helper thread, the other half
    // and the writing on the calling thread, which also gets the progress.
    bool twoThreads = true;
};

enum class StreamStatus { Done, ReadFailed, WriteFailed, NoMemory, BadTag, TooLarge };

// Locks a source of `size` bytes read from its start: each piece is
// enciphered and authenticated in order, mapped through the lock table and
// written at its place in the payload (offsets relative to the payload's
// start; mirrored when the transform reverses). k0 comes from the first
// enciphered byte. On Done `header` holds the sealed header, to be written
// last at `imageEnd`. Progress gets 10..100 as the bytes are done.
StreamStatus lockStream(std::uint64_t size, const PieceReader& read, const PieceWriter& write,
                        const LockSecrets& secrets, std::string_view storedName,
                        std::uint64_t imageEnd, const std::tm& localTime, const Nonce& nonce,
                        LockProgress* progress, HeaderBytes& header,
                        const StreamOptions& options = {});

// Unlocks the payload `header` describes: reads it (offsets relative to the
// payload's start) in the order that yields the enciphered bytes from the
// first on, undoes the table, authenticates and deciphers in order and
// writes the plain bytes from the start. BadTag means what was written must
// be thrown away.
StreamStatus unlockStream(const OpenedHeader& header, const PayloadKey& key,
                          const PieceReader& read, const PieceWriter& write, LockProgress* progress,
                          const StreamOptions& options = {});

}  // namespace zant
