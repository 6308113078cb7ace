/*
 * Decrypts and authenticates WinZip AES entries with OpenSSL. begin derives the AES key, the HMAC
 * key and the password verifier as one PBKDF2 output, checks the verifier, and only then builds a
 * State holding the ECB cipher context and the HMAC context. decrypt and finish dereference that
 * State, so they may only be called after begin returned true. decrypt feeds each chunk to the
 * HMAC before XORing it with keystream, so the tag covers the encrypted bytes, and finish compares
 * the first kTagBytes of that HMAC with the stored tag.
 */
#include "winzip_aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <string.h>

namespace zip32 {

struct WinzipAesDecryptor::State {
    // Each refill encrypts 256 counter blocks, giving 4096 bytes of keystream at a time.
    static constexpr size_t kBlocks = 256;  // keystream made in batches, for speed

    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* macAlgorithm = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    uint8_t counter[16] = {};
    uint8_t blocks[kBlocks * 16] = {};
    uint8_t keystream[kBlocks * 16] = {};
    // Starting at the end makes the first decrypt call refill before it uses any keystream byte.
    size_t used = sizeof keystream;  // keystream bytes already used

    ~State() {
        EVP_CIPHER_CTX_free(cipher);
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(macAlgorithm);
        explicit_bzero(keystream, sizeof keystream);
    }

    // The counter is advanced before each copy, so from its all-zero start the first block
    // encrypted is counter 1. ECB over the counter blocks then yields counter-mode keystream. For
    // example, byte 0 at 0xFF wraps to 0 and carries into byte 1.
    bool refill() {
        for (size_t block = 0; block < kBlocks; ++block) {
            // Little-endian across the whole block, as WinZip counts.
            for (uint8_t& byte : counter)
                if (++byte != 0)
                    break;
            memcpy(blocks + 16 * block, counter, 16);
        }
        int length = 0;
        // Padding is off, so exactly 4096 bytes must come out. Anything else reports failure and
        // leaves used unchanged.
        if (EVP_EncryptUpdate(cipher, keystream, &length, blocks, sizeof blocks) != 1 ||
            length != sizeof keystream)
            return false;
        used = 0;
        return true;
    }
};

WinzipAesDecryptor::WinzipAesDecryptor() = default;
WinzipAesDecryptor::~WinzipAesDecryptor() = default;

bool WinzipAesDecryptor::begin(size_t keyBytes, const char* password, const uint8_t* salt,
                               const uint8_t* verifier, std::string& error) {
    const EVP_CIPHER* cipher = keyBytes == 16   ? EVP_aes_128_ecb()
                               : keyBytes == 24 ? EVP_aes_192_ecb()
                               : keyBytes == 32 ? EVP_aes_256_ecb()
                                                : nullptr;
    if (!cipher) {
        error = "unknown AES key length";
        return false;
    }
    // Sized for the largest key: 32 + 32 + 2 bytes.
    uint8_t keys[2 * 32 + kVerifierBytes];
    // For example, keyBytes 16 gives 34 bytes: the AES key at 0, the HMAC key at 16 and the
    // verifier at 32, over an 8-byte salt.
    const size_t derived = 2 * keyBytes + kVerifierBytes;
    if (PKCS5_PBKDF2_HMAC_SHA1(password, static_cast<int>(strlen(password)), salt,
                               static_cast<int>(saltBytes(keyBytes)), 1000,
                               static_cast<int>(derived), keys) != 1) {
        error = "key derivation failed";
        return false;
    }
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    bool ok = CRYPTO_memcmp(keys + 2 * keyBytes, verifier, kVerifierBytes) == 0;
    if (!ok)
        error = "wrong password";
    auto state = std::make_unique<State>();
    if (ok) {
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                     OSSL_PARAM_construct_end()};
        state->cipher = EVP_CIPHER_CTX_new();
        state->macAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        state->mac = state->macAlgorithm ? EVP_MAC_CTX_new(state->macAlgorithm) : nullptr;
        ok = state->cipher && state->mac &&
             EVP_EncryptInit_ex(state->cipher, cipher, nullptr, keys, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(state->cipher, 0) == 1 &&
             EVP_MAC_init(state->mac, keys + keyBytes, keyBytes, params) == 1;
        if (!ok)
            error = "the crypto library failed";
    }
    explicit_bzero(keys, sizeof keys);
    // m_state is replaced only on success, so a failed begin leaves no new keys in the object.
    if (ok)
        m_state = std::move(state);
    return ok;
}

bool WinzipAesDecryptor::decrypt(uint8_t* data, size_t length) {
    State& state = *m_state;
    if (EVP_MAC_update(state.mac, data, length) != 1)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (state.used == sizeof state.keystream && !state.refill())
            return false;
        data[i] ^= state.keystream[state.used++];
    }
    return true;
}

bool WinzipAesDecryptor::finish(const uint8_t* tag) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    size_t length = 0;
    // HMAC-SHA1 gives 20 bytes, of which only the first kTagBytes are compared.
    if (EVP_MAC_final(m_state->mac, mac, &length, sizeof mac) != 1 || length < kTagBytes)
        return false;
    return CRYPTO_memcmp(mac, tag, kTagBytes) == 0;
}

}  // namespace zip32
