#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zant {

// Argon2id cost. Recorded in every verifier, so a stub opens files made with
// any cost within its accepted range.
struct PwhashLimits {
    std::uint32_t opsLimit = 0;
    std::uint32_t memLimitKiB = 0;
    bool operator==(const PwhashLimits&) const = default;
};

// About half a second and 256 MiB on a current desktop.
PwhashLimits defaultPwhashLimits();

// libsodium's minimum: what the test builds lock with.
PwhashLimits minimalPwhashLimits();

// Upper bounds a reader accepts from a locked file, so a hostile header
// cannot make the stub exhaust memory or spin for minutes.
inline constexpr std::uint32_t kMaxOpsLimit = 64;
inline constexpr std::uint32_t kMaxMemLimitKiB = 1024u * 1024u;  // 1 GiB

inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kKeySize = 32;
// version, algorithm, reserved u16, u32 opslimit, u32 memlimit KiB, salt, digest
inline constexpr std::size_t kVerifierRecordSize = 4 + 4 + 4 + kSaltSize + kKeySize;
static_assert(kVerifierRecordSize <= 104);

using SecretKey = std::array<std::uint8_t, kKeySize>;

// A payload key that wipes itself when it goes out of scope.
class PayloadKey {
public:
    PayloadKey() = default;
    ~PayloadKey();
    PayloadKey(const PayloadKey&) = delete;
    PayloadKey& operator=(const PayloadKey&) = delete;
    SecretKey& bytes() { return m_key; }
    const SecretKey& bytes() const { return m_key; }

private:
    SecretKey m_key{};
};

// Must succeed before anything else here is used; false if libsodium fails.
bool initCrypto();

// Draws a fresh salt, hashes `password` and fills `verifierRecord` (the
// header's verifier field) and `payloadKey`. False when hashing fails (out
// of memory).
bool createVerifier(std::string_view password, const PwhashLimits& limits,
                    std::vector<std::uint8_t>& verifierRecord, PayloadKey& payloadKey);

enum class VerifyResult { Match, Mismatch, BadRecord, HashFailed };

// Recomputes the digest from `verifierRecord`'s salt and cost and compares in
// constant time; on Match `payloadKey` holds the payload key.
VerifyResult verifyPassword(std::string_view password, std::span<const std::uint8_t> verifierRecord,
                            PayloadKey& payloadKey);

// The cost a well-formed verifier record states, whatever its value
// (nothing if the record is malformed).
std::optional<PwhashLimits> recordedLimits(std::span<const std::uint8_t> verifierRecord);

// Parses the cost out of a verifier record (nothing if it is malformed or
// out of the accepted range).
std::optional<PwhashLimits> verifierLimits(std::span<const std::uint8_t> verifierRecord);

using Nonce = std::array<std::uint8_t, 24>;
using Tag = std::array<std::uint8_t, 16>;

// Overwrites memory that held a secret.
void wipe(void* data, std::size_t size);

}  // namespace zant
