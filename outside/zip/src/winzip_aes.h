// Decryption of WinZip AES entries (AE-1 and AE-2): keys from the password
// by PBKDF2-HMAC-SHA1 (1000 rounds) over the entry's salt, AES in counter
// mode with a little-endian counter from 1, and an HMAC-SHA1 of the
// encrypted data whose first 10 bytes end the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zip32 {

class WinzipAesDecryptor {
public:
    static constexpr size_t kVerifierBytes = 2;
    static constexpr size_t kTagBytes = 10;
    // The salt's length for a key of keyBytes (16, 24 or 32).
    static size_t saltBytes(size_t keyBytes) { return keyBytes / 2; }

    WinzipAesDecryptor();
    ~WinzipAesDecryptor();  // wipes the keys
    WinzipAesDecryptor(const WinzipAesDecryptor&) = delete;
    WinzipAesDecryptor& operator=(const WinzipAesDecryptor&) = delete;

    // Derives the keys; false with error set when the password does not
    // match the stored verifier ("wrong password") or the crypto library
    // fails.
    bool begin(size_t keyBytes, const char* password, const uint8_t* salt, const uint8_t* verifier,
               std::string& error);
    // Decrypts data in place, in order, after taking it into the tag.
    bool decrypt(uint8_t* data, size_t length);
    // True when tag (kTagBytes) authenticates all the data decrypted.
    bool finish(const uint8_t* tag);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace zip32
