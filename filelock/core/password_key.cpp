/*
 * Turns a password into a stored verifier record and a payload key. deriveKeys runs Argon2id once
 * over the password and salt, then splits the master key into a digest and a payload key with two
 * KDF contexts. createVerifier stores the cost, a fresh salt and the digest in a record.
 * verifyPassword checks that record's cost bounds, recomputes the digest and compares.
 */
#include "password_key.h"

#include "common/little_endian.h"

#include <sodium.h>

#include <cstring>
#include <string_view>

namespace zant {

namespace {

// Record layout: version, algorithm, two zero bytes, ops limit at 4, memory KiB at 8, 16-byte salt
// at 12 and 32-byte digest at 28, for 60 bytes in all.
constexpr std::uint8_t kRecordVersion = 1;
constexpr std::size_t kOpsOffset = 4;
constexpr std::size_t kMemOffset = 8;
constexpr std::size_t kSaltOffset = 12;
constexpr std::size_t kDigestOffset = kSaltOffset + kSaltSize;
static_assert(kDigestOffset + kKeySize == kVerifierRecordSize);

// Distinct derivation contexts keep the stored digest and the never-stored
// payload key independent although both come from one Argon2id run.
constexpr char kVerifierContext[crypto_kdf_CONTEXTBYTES + 1] = "ZantVrfy";
constexpr char kPayloadContext[crypto_kdf_CONTEXTBYTES + 1] = "ZantData";

bool deriveKeys(std::string_view password, const std::uint8_t* salt, const PwhashLimits& limits,
                SecretKey& digest, SecretKey& payloadKey) {
    SecretKey master;
    // Memory goes in as bytes, widened to size_t before multiplying: 1048576 KiB becomes
    // 1073741824.
    if (crypto_pwhash(master.data(), master.size(), password.data(), password.size(), salt,
                      limits.opsLimit, std::size_t(limits.memLimitKiB) * 1024,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        wipe(master.data(), master.size());
        return false;
    }
    // The same subkey id under different contexts yields unrelated digest and payload key.
    crypto_kdf_derive_from_key(digest.data(), digest.size(), 1, kVerifierContext, master.data());
    crypto_kdf_derive_from_key(payloadKey.data(), payloadKey.size(), 1, kPayloadContext,
                               master.data());
    // The master key is wiped on both paths; only the two subkeys leave.
    wipe(master.data(), master.size());
    return true;
}

}  // namespace

PayloadKey::~PayloadKey() {
    wipe(m_key.data(), m_key.size());
}

void wipe(void* data, std::size_t size) {
    sodium_memzero(data, size);
}

bool initCrypto() {
    // sodium_init returns 1 when already initialised, which also counts as success.
    return sodium_init() >= 0;
}

PwhashLimits defaultPwhashLimits() {
    return {static_cast<std::uint32_t>(crypto_pwhash_OPSLIMIT_MODERATE),
            static_cast<std::uint32_t>(crypto_pwhash_MEMLIMIT_MODERATE / 1024)};
}

PwhashLimits minimalPwhashLimits() {
    return {static_cast<std::uint32_t>(crypto_pwhash_OPSLIMIT_MIN),
            static_cast<std::uint32_t>(crypto_pwhash_MEMLIMIT_MIN / 1024)};
}

std::optional<PwhashLimits> recordedLimits(std::span<const std::uint8_t> record) {
    // Checks structure only; the cost values come back unchecked, for verifierLimits to judge.
    if (record.size() != kVerifierRecordSize || record[0] != kRecordVersion ||
        record[1] != crypto_pwhash_ALG_ARGON2ID13 || record[2] != 0 || record[3] != 0)
        return std::nullopt;
    return PwhashLimits{common::readLe32(&record[kOpsOffset]),
                        common::readLe32(&record[kMemOffset])};
}

std::optional<PwhashLimits> verifierLimits(std::span<const std::uint8_t> record) {
    const auto recorded = recordedLimits(record);
    if (!recorded)
        return std::nullopt;
    const PwhashLimits limits = *recorded;
    // Example: ops 65 or memory 2097152 KiB is refused, whatever else the record holds.
    if (limits.opsLimit < crypto_pwhash_OPSLIMIT_MIN || limits.opsLimit > kMaxOpsLimit ||
        limits.memLimitKiB < crypto_pwhash_MEMLIMIT_MIN / 1024 ||
        limits.memLimitKiB > kMaxMemLimitKiB)
        return std::nullopt;
    return limits;
}

bool createVerifier(std::string_view password, const PwhashLimits& limits,
                    std::vector<std::uint8_t>& record, PayloadKey& payloadKey) {
    // Zero-filled, so reserved bytes 2..3 are zero as recordedLimits demands.
    record.assign(kVerifierRecordSize, 0);
    record[0] = kRecordVersion;
    record[1] = static_cast<std::uint8_t>(crypto_pwhash_ALG_ARGON2ID13);
    common::writeLe32(&record[kOpsOffset], limits.opsLimit);
    common::writeLe32(&record[kMemOffset], limits.memLimitKiB);
    // A fresh salt per record, so locking twice with the same password gives different digests and
    // payload keys.
    randombytes_buf(&record[kSaltOffset], kSaltSize);
    SecretKey digest;
    if (!deriveKeys(password, &record[kSaltOffset], limits, digest, payloadKey.bytes()))
        return false;
    std::memcpy(&record[kDigestOffset], digest.data(), digest.size());
    return true;
}

VerifyResult verifyPassword(std::string_view password, std::span<const std::uint8_t> record,
                            PayloadKey& payloadKey) {
    const auto limits = verifierLimits(record);
    if (!limits)
        return VerifyResult::BadRecord;
    SecretKey digest;
    // verifierLimits already confirmed the 60-byte size, so the salt and digest reads stay inside
    // the record.
    if (!deriveKeys(password, &record[kSaltOffset], *limits, digest, payloadKey.bytes()))
        return VerifyResult::HashFailed;
    const bool same = sodium_memcmp(digest.data(), &record[kDigestOffset], kKeySize) == 0;
    wipe(digest.data(), digest.size());
    if (!same) {
        // The key derived from a wrong password is wiped, so callers hold a payload key only on
        // Match.
        wipe(payloadKey.bytes().data(), kKeySize);
        return VerifyResult::Mismatch;
    }
    return VerifyResult::Match;
}

}  // namespace zant
