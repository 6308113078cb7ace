#pragma once

#include "lock_cipher.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zant {

// Layout of the 512-byte lock header that follows the stub image. Offsets are
// relative to the header's first byte; integers are little-endian.
namespace header {
inline constexpr std::size_t kSize = 512;
inline constexpr std::size_t kKeyOffset = 0;     // NOT k0..NOT k3
inline constexpr std::size_t kCheckOffset = 4;   // NOT((s1 ^ s2) | s3), never checked
inline constexpr std::size_t kMarkerOffset = 5;  // 0xFF
inline constexpr std::size_t kSealedOffset = 6;  // lock-transformed from here on
inline constexpr std::size_t kMagicOffset = 8;   // "ZANT"
inline constexpr std::size_t kNameLengthOffset = 12;
inline constexpr std::size_t kNameOffset = 16;
inline constexpr std::size_t kNameFieldSize = 256;
inline constexpr std::size_t kMaxNameLength = 255;
inline constexpr std::size_t kVerifierLengthOffset = 272;
inline constexpr std::size_t kVerifierOffset = 276;
inline constexpr std::size_t kVerifierFieldSize = 104;
inline constexpr std::size_t kPayloadLengthOffset = 380;
inline constexpr std::size_t kPayloadOffsetOffset = 384;
inline constexpr std::size_t kNonceOffset = 388;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagOffset = 412;
inline constexpr std::size_t kTagSize = 16;
// The payload cipher authenticates the sealed plain fields before the nonce.
inline constexpr std::size_t kAssociatedBegin = kSealedOffset;
inline constexpr std::size_t kAssociatedEnd = kNonceOffset;

static_assert(kNameOffset + kNameFieldSize == kVerifierLengthOffset);
static_assert(kVerifierOffset + kVerifierFieldSize == kPayloadLengthOffset);
static_assert(kPayloadOffsetOffset + 4 == kNonceOffset);
static_assert(kNonceOffset + kNonceSize == kTagOffset);
static_assert(kTagOffset + kTagSize == 428);
static_assert(kSize - kSealedOffset == 506);
}  // namespace header

using HeaderBytes = std::array<std::uint8_t, header::kSize>;

// The sealed area's fields as plain values.
struct HeaderFields {
    std::string storedName;              // at most 255 bytes, no NUL
    std::vector<std::uint8_t> verifier;  // at most 104 bytes
    std::uint32_t payloadLength = 0;
    std::uint32_t payloadOffset = 0;
    std::array<std::uint8_t, header::kNonceSize> nonce{};
    std::array<std::uint8_t, header::kTagSize> tag{};
};

// The header in its plain form: key bytes and check bytes zero, sealed area
// not yet transformed. Returns nothing when a field does not fit.
std::optional<HeaderBytes> plainHeader(const HeaderFields& fields);

// The bytes the payload cipher binds to the payload (name, lengths, offset,
// verifier), taken from a plain header.
std::span<const std::uint8_t> associatedData(const HeaderBytes& plain);

// Seals a plain header: lock-transforms the sealed area with `key`, then
// stores the complemented key, the check byte and the 0xFF marker.
HeaderBytes sealHeader(const HeaderBytes& plain, const LockKey& key);

struct OpenedHeader {
    LockKey key;
    HeaderBytes plain;  // sealed area unlocked; offsets as in a plain header
    HeaderFields fields;
};

enum class HeaderCheck {
    // Payload offset + length must equal the file size (password check).
    ExactLength,
    // The payload need only end within the file (unlock run).
    PayloadWithinFile,
};

// Opens the header found at `imageEnd` of a file of `fileSize` bytes. Pure:
// no I/O, safe on any bytes. Returns nothing when the magic, the payload
// offset (must be imageEnd + 512) or the length test fails, or a field is
// out of range.
std::optional<OpenedHeader> openHeader(std::span<const std::uint8_t, header::kSize> bytes,
                                       std::uint64_t imageEnd, std::uint64_t fileSize,
                                       HeaderCheck check);

// True when the header's sealed area, once unlocked with the key it carries,
// starts with the magic: the bytes are a lock header, whatever else in it is
// damaged. Pure, like openHeader.
bool hasLockMagic(std::span<const std::uint8_t, header::kSize> bytes);

}  // namespace zant
