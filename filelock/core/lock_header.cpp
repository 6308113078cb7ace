/*
 * Builds, seals and reopens the 512-byte lock header. plainHeader lays the fields out at fixed
 * offsets. associatedData hands the payload cipher the plain span from the sealed offset up to the
 * nonce. sealHeader lock-transforms everything from byte 6 on and stores the key complemented in
 * bytes 0..3. Opening runs the other way: carriedKey recovers the key from those bytes, the sealed
 * area is unlocked in a copy, and hasLockMagic or openHeader read the fields from that copy.
 */
#include "lock_header.h"

#include "common/little_endian.h"

#include <algorithm>
#include <cstring>

namespace zant {

namespace {

constexpr std::uint8_t kMagic[4] = {'Z', 'A', 'N', 'T'};

std::span<std::uint8_t> sealedArea(HeaderBytes& h) {
    return std::span<std::uint8_t>(h).subspan(header::kSealedOffset);
}

}  // namespace

std::optional<HeaderBytes> plainHeader(const HeaderFields& fields) {
    using namespace header;
    // Rejecting an embedded NUL matters because openHeader reads the name back only up to its
    // first zero byte.
    if (fields.storedName.size() > kMaxNameLength ||
        fields.storedName.find('\0') != std::string::npos ||
        fields.verifier.size() > kVerifierFieldSize)
        return std::nullopt;
    // Zero-initialised, so bytes 0..7, unused name and verifier bytes and everything after the tag
    // start as zero; even a 255-byte name is followed by a zero at byte 271.
    HeaderBytes h{};
    std::memcpy(&h[kMagicOffset], kMagic, sizeof kMagic);
    common::writeLe32(&h[kNameLengthOffset], static_cast<std::uint32_t>(fields.storedName.size()));
    std::memcpy(&h[kNameOffset], fields.storedName.data(), fields.storedName.size());
    common::writeLe32(&h[kVerifierLengthOffset],
                      static_cast<std::uint32_t>(fields.verifier.size()));
    std::copy(fields.verifier.begin(), fields.verifier.end(), h.begin() + kVerifierOffset);
    common::writeLe32(&h[kPayloadLengthOffset], fields.payloadLength);
    common::writeLe32(&h[kPayloadOffsetOffset], fields.payloadOffset);
    std::copy(fields.nonce.begin(), fields.nonce.end(), h.begin() + kNonceOffset);
    std::copy(fields.tag.begin(), fields.tag.end(), h.begin() + kTagOffset);
    return h;
}

// Bytes 6..387, everything sealed before the nonce, so the nonce and tag can be filled in after
// the cipher was set up with this span.
std::span<const std::uint8_t> associatedData(const HeaderBytes& plain) {
    return std::span<const std::uint8_t>(plain).subspan(
        header::kAssociatedBegin, header::kAssociatedEnd - header::kAssociatedBegin);
}

HeaderBytes sealHeader(const HeaderBytes& plain, const LockKey& key) {
    HeaderBytes h = plain;
    lockTransform(sealedArea(h), key);
    h[0] = static_cast<std::uint8_t>(~key.k0);
    h[1] = static_cast<std::uint8_t>(~key.k1);
    h[2] = static_cast<std::uint8_t>(~key.k2);
    h[3] = static_cast<std::uint8_t>(~key.k3);
    // Reads the complemented bytes just stored in h[1..3], so it must follow those writes.
    h[header::kCheckOffset] = static_cast<std::uint8_t>(~((h[1] ^ h[2]) | h[3]));
    h[header::kMarkerOffset] = 0xFF;
    return h;
}

namespace {
LockKey carriedKey(std::span<const std::uint8_t, header::kSize> bytes) {
    return {static_cast<std::uint8_t>(~bytes[0]), static_cast<std::uint8_t>(~bytes[1]),
            static_cast<std::uint8_t>(~bytes[2]), static_cast<std::uint8_t>(~bytes[3])};
}
}  // namespace

// Unlocks a copy, so the caller's bytes stay sealed; no field but the magic is looked at.
bool hasLockMagic(std::span<const std::uint8_t, header::kSize> bytes) {
    HeaderBytes h;
    std::copy(bytes.begin(), bytes.end(), h.begin());
    unlockTransform(sealedArea(h), carriedKey(bytes));
    return std::memcmp(&h[header::kMagicOffset], kMagic, sizeof kMagic) == 0;
}

std::optional<OpenedHeader> openHeader(std::span<const std::uint8_t, header::kSize> bytes,
                                       std::uint64_t imageEnd, std::uint64_t fileSize,
                                       HeaderCheck check) {
    using namespace header;
    // Written as a subtraction so imageEnd + kSize cannot overflow; all 512 header bytes must lie
    // past imageEnd.
    if (fileSize < imageEnd || fileSize - imageEnd < kSize)
        return std::nullopt;

    OpenedHeader out;
    out.key = carriedKey(bytes);
    std::copy(bytes.begin(), bytes.end(), out.plain.begin());
    unlockTransform(sealedArea(out.plain), out.key);
    const HeaderBytes& h = out.plain;

    if (std::memcmp(&h[kMagicOffset], kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const std::uint64_t payloadOffset = common::readLe32(&h[kPayloadOffsetOffset]);
    const std::uint64_t payloadLength = common::readLe32(&h[kPayloadLengthOffset]);
    // The payload must start right after the header: imageEnd 4096 requires offset 4608.
    if (payloadOffset != imageEnd + kSize)
        return std::nullopt;
    const std::uint64_t payloadEnd = payloadOffset + payloadLength;
    // Both terms come from 32-bit fields, so the 64-bit sum cannot wrap. Offset 4608 and length
    // 1000 end at 5608: ExactLength accepts only a 5608-byte file, PayloadWithinFile any file at
    // least that long.
    if (check == HeaderCheck::ExactLength ? payloadEnd != fileSize : payloadEnd > fileSize)
        return std::nullopt;
    const std::uint32_t verifierLength = common::readLe32(&h[kVerifierLengthOffset]);
    if (verifierLength > kVerifierFieldSize)
        return std::nullopt;

    // The name runs to its terminator; the stored length field is not trusted.
    const auto* name = reinterpret_cast<const char*>(&h[kNameOffset]);
    out.fields.storedName.assign(name, strnlen(name, kMaxNameLength));
    out.fields.verifier.assign(h.begin() + kVerifierOffset,
                               h.begin() + kVerifierOffset + verifierLength);
    out.fields.payloadLength = static_cast<std::uint32_t>(payloadLength);
    out.fields.payloadOffset = static_cast<std::uint32_t>(payloadOffset);
    std::copy_n(h.begin() + kNonceOffset, kNonceSize, out.fields.nonce.begin());
    std::copy_n(h.begin() + kTagOffset, kTagSize, out.fields.tag.begin());
    return out;
}

}  // namespace zant
