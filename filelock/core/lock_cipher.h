#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <span>

namespace zant {

// The four-byte lock key, made afresh for every locked file.
struct LockKey {
    std::uint8_t k0 = 0;
    std::uint8_t k1 = 0;
    std::uint8_t k2 = 0;
    std::uint8_t k3 = 0;
    bool operator==(const LockKey&) const = default;
};

// Receives the ten progress values 10, 20, ..., 100 of a transform. Both
// calls happen on the transforming thread; a window-backed sink pumps its
// event loop there so the window repaints while the work runs.
class LockProgress {
public:
    virtual ~LockProgress() = default;
    // Called once before the first pass.
    virtual void started() {}
    virtual void advanced(int value) = 0;
};

// k0 is the first byte of the buffer about to be locked (already enciphered
// with the payload cipher, so it reveals nothing of the plain file), k1/k2
// the minute and second of `localTime`, k3 the low byte of the length.
LockKey makeLockKey(std::span<const std::uint8_t> buffer, const std::tm& localTime);
// The same from the first enciphered byte and the payload length alone.
LockKey makeLockKey(std::uint8_t firstByte, std::uint64_t size, const std::tm& localTime);

// The ten-pass lock transform and its inverse, in place. The passes are byte
// maps and reversals, so they run as one combined table pass (with the
// reversal folded in when the count of reversals is odd); progress still
// reports ten equal steps. They need no second buffer and cannot fail.
void lockTransform(std::span<std::uint8_t> buffer, const LockKey& key,
                   LockProgress* progress = nullptr);
void unlockTransform(std::span<std::uint8_t> buffer, const LockKey& key,
                     LockProgress* progress = nullptr);

// A transform reduced to one byte table plus whether the byte order ends up
// reversed, for callers that stream the payload in pieces: byte i of the
// result is table[b] of byte i of the input, or of byte n-1-i when reversed.
struct CombinedTransform {
    std::array<std::uint8_t, 256> table;
    bool reversed = false;
};
CombinedTransform lockTransformOf(const LockKey& key);
CombinedTransform unlockTransformOf(const LockKey& key);

// Maps `piece` through the table and, when the transform reverses, reverses
// the piece's byte order too: a piece read from one end of the input
// becomes the mirrored piece of the output.
void transformPiece(std::span<std::uint8_t> piece, const CombinedTransform& transform);

}  // namespace zant
