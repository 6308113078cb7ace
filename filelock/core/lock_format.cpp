/*
 * Ties the password key, payload cipher, header and lock transform into a whole lock and unlock.
 * Locking enciphers the payload, records nonce and tag in the plain header, derives the lock key
 * from the enciphered bytes, runs the lock transform and seals the header with that key. Unlocking
 * goes the other way: the header is opened, the password checked against its verifier, the
 * transform undone, and the cipher's check decides whether the bytes are restored.
 */
#include "lock_format.h"

#include <algorithm>
#include <new>

namespace zant {

bool makeLockSecrets(std::string_view password, const PwhashLimits& limits, LockSecrets& out) {
    return createVerifier(password, limits, out.verifierRecord, out.payloadKey);
}

std::optional<HeaderBytes> lockPayload(std::span<std::uint8_t> payload, const LockSecrets& secrets,
                                       std::string_view storedName, std::uint64_t imageEnd,
                                       const std::tm& localTime, LockProgress* progress,
                                       const Nonce* fixedNonce) {
    const std::uint64_t payloadOffset = imageEnd + header::kSize;
    // Length and offset go into 32-bit header fields, so a value above UINT32_MAX is refused
    // rather than truncated.
    if (payload.size() > UINT32_MAX || payloadOffset > UINT32_MAX)
        return std::nullopt;
    HeaderFields fields;
    fields.storedName = std::string(storedName);
    fields.verifier = secrets.verifierRecord;
    fields.payloadLength = static_cast<std::uint32_t>(payload.size());
    fields.payloadOffset = static_cast<std::uint32_t>(payloadOffset);
    auto plain = plainHeader(fields);
    if (!plain)
        return std::nullopt;

    const Nonce nonce = fixedNonce ? *fixedNonce : freshNonce();
    Tag tag;
    // The nonce and tag exist only after encryption, so they are copied into the plain header
    // afterwards.
    encryptPayloadWith(payload, associatedData(*plain), secrets.payloadKey, nonce, tag);
    std::copy(nonce.begin(), nonce.end(), plain->begin() + header::kNonceOffset);
    std::copy(tag.begin(), tag.end(), plain->begin() + header::kTagOffset);

    // k0 comes from the enciphered bytes, so the header holds nothing of the
    // plain file.
    const LockKey key = makeLockKey(payload, localTime);
    lockTransform(payload, key, progress);
    // The header is sealed with the same key the transform used; the opened header later supplies
    // it as header.key to unlockPayload.
    return sealHeader(*plain, key);
}

bool unlockPayload(std::span<std::uint8_t> payload, const OpenedHeader& header,
                   const PayloadKey& key, LockProgress* progress) {
    // The transform is undone first so the cipher's check sees exactly the enciphered bytes it
    // produced.
    unlockTransform(payload, header.key, progress);
    return decryptPayload(payload, associatedData(header.plain), key, header.fields.nonce,
                          header.fields.tag);
}

UnlockStatus unlockInMemory(std::span<const std::uint8_t> file, std::uint64_t imageEnd,
                            std::string_view password, std::vector<std::uint8_t>& plain) {
    plain.clear();
    // A file too short to hold a whole header after the image has no lock header, which is
    // reported apart from damage.
    if (imageEnd > file.size() || file.size() - imageEnd < header::kSize)
        return UnlockStatus::NoHeader;
    const auto opened = openHeader(file.subspan(imageEnd).first<header::kSize>(), imageEnd,
                                   file.size(), HeaderCheck::ExactLength);
    if (!opened)
        return UnlockStatus::Damaged;
    PayloadKey key;
    // Each verifier outcome maps to one status; a hash that could not run is reported as lack of
    // memory.
    switch (verifyPassword(password, opened->fields.verifier, key)) {
        case VerifyResult::Match:
            break;
        case VerifyResult::Mismatch:
            return UnlockStatus::WrongPassword;
        case VerifyResult::BadRecord:
            return UnlockStatus::Damaged;
        case VerifyResult::HashFailed:
            return UnlockStatus::NoMemory;
    }
    const auto payload = file.subspan(opened->fields.payloadOffset, opened->fields.payloadLength);
    // The payload may reach 4 GiB, so a failed copy becomes NoMemory instead of an exception.
    try {
        plain.assign(payload.begin(), payload.end());
    } catch (const std::bad_alloc&) {
        return UnlockStatus::NoMemory;
    }
    if (!unlockPayload(plain, *opened, key, nullptr)) {
        // Bytes that failed the check are overwritten before the vector is emptied, so the caller
        // never receives them.
        wipe(plain.data(), plain.size());
        plain.clear();
        return UnlockStatus::Damaged;
    }
    return UnlockStatus::Restored;
}

}  // namespace zant
