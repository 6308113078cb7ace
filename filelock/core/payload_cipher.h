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
                    const PayloadKey &key, Nonce &nonce, Tag &tag);

// Deciphers `buffer`; false when the tag does not match (the buffer then
// holds garbage that must not be used).
bool decryptPayload(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> associated,
                    const PayloadKey &key, const Nonce &nonce, const Tag &tag);

} // namespace zant
