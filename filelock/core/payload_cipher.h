#pragma once

#include "password_key.h"

#include <span>

namespace zant {

// XChaCha20-Poly1305 (IETF) with a detached tag, in place, byte for byte the
// same as libsodium's crypto_aead_xchacha20poly1305_ietf_*_detached. Large
// buffers are processed in chunks with the stream cipher and the MAC on two
// threads, so each chunk is touched while it is still in cache.

// Draws a fresh nonce and enciphers `buffer`, binding `associated`.
void encryptPayload(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> associated,
                    const PayloadKey& key, Nonce& nonce, Tag& tag);

// The same with a given nonce (tests compare the streaming path with this).
void encryptPayloadWith(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> associated,
                        const PayloadKey& key, const Nonce& nonce, Tag& tag);

// A fresh random nonce.
Nonce freshNonce();

// The same cipher over a payload that arrives in pieces: the keystream at
// any 64-byte-aligned offset, and the MAC fed with the ciphertext in order.
// Identical bytes to the whole-buffer functions.
class PayloadStream {
public:
    PayloadStream(const PayloadKey& key, const Nonce& nonce,
                  std::span<const std::uint8_t> associated);
    ~PayloadStream();
    PayloadStream(const PayloadStream&) = delete;
    PayloadStream& operator=(const PayloadStream&) = delete;

    // XORs the keystream for payload bytes [offset, offset + size) into
    // `data`; `offset` is a multiple of 64.
    void crypt(std::uint8_t* data, std::size_t size, std::uint64_t offset) const;
    // Feeds the next ciphertext bytes to the MAC.
    void authenticate(const std::uint8_t* data, std::size_t size);
    // After `total` bytes were authenticated: the tag, or whether it matches.
    void finish(std::uint64_t total, Tag& tag);
    bool verify(std::uint64_t total, const Tag& tag);

private:
    struct State;
    State* m_state;
};

// Deciphers `buffer`; false when the tag does not match (the buffer then
// holds garbage that must not be used).
bool decryptPayload(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> associated,
                    const PayloadKey& key, const Nonce& nonce, const Tag& tag);

}  // namespace zant
