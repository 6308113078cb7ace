#pragma once

#include "lock_cipher.h"
#include "lock_header.h"
#include "password_key.h"
#include "payload_cipher.h"

#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

namespace zant {

// What the password yields for one locked file: the verifier record stored
// in the header and the payload key that is never stored. Made before the
// source is read, so the hash's memory is released before the file's is
// taken.
struct LockSecrets {
    std::vector<std::uint8_t> verifierRecord;
    PayloadKey payloadKey;
};

bool makeLockSecrets(std::string_view password, const PwhashLimits& limits, LockSecrets& out);

// Locks `payload` in place (payload cipher, then the ten-pass lock transform
// with progress) and returns the sealed header to write at `imageEnd`.
// Nothing when the name does not fit the header or the payload reaches 4 GiB.
// The whole payload in memory: the reference the streaming lock is tested
// against. `nonce` null draws a fresh one.
std::optional<HeaderBytes> lockPayload(std::span<std::uint8_t> payload, const LockSecrets& secrets,
                                       std::string_view storedName, std::uint64_t imageEnd,
                                       const std::tm& localTime, LockProgress* progress,
                                       const Nonce* nonce = nullptr);

// Reverses lockPayload in place: the unlock transform (with progress), then
// the payload cipher's decryption, which fails unless the payload, the
// header's plain fields and the key are exactly those that were locked.
bool unlockPayload(std::span<std::uint8_t> payload, const OpenedHeader& header,
                   const PayloadKey& key, LockProgress* progress);

enum class UnlockStatus { Restored, NoHeader, WrongPassword, Damaged, NoMemory };

// The whole unlock of a locked file held in memory, for tests and fuzzing:
// `file` is the complete locked file, `imageEnd` where its stub image ends.
UnlockStatus unlockInMemory(std::span<const std::uint8_t> file, std::uint64_t imageEnd,
                            std::string_view password, std::vector<std::uint8_t>& plain);

}  // namespace zant
