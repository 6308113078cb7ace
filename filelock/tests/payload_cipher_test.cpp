/*
 * Checks that encryptPayload, which also produces the nonce and tag, matches libsodium's detached
 * XChaCha20-Poly1305 IETF encryption under that nonce, byte for byte and tag for tag. It also
 * checks that decryptPayload refuses a changed ciphertext byte or changed associated data, and
 * otherwise restores the plaintext.
 */
#include "payload_cipher.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <random>
#include <vector>

using namespace zant;

namespace {

std::vector<std::uint8_t> someBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> b(n);
    for (auto& v : b)
        v = static_cast<std::uint8_t>(rng());
    return b;
}

}  // namespace

// The chunked two-thread construction must produce libsodium's one-shot
// output exactly, across chunk and block boundaries.
TEST(PayloadCipher, MatchesLibsodiumOneShotAndRoundTrips) {
    ASSERT_TRUE(initCrypto());
    PayloadKey key;
    // A fresh random key is drawn for each run.
    randombytes_buf(key.bytes().data(), key.bytes().size());
    // 382 bytes, the same length as the header's associated data.
    const auto ad = someBytes(382, 1);
    const std::size_t mib = 1u << 20;
    // The lengths cover empty input, each side of 64 bytes and each side of 1 MiB, plus several
    // MiB with a tail.
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(63), std::size_t(64),
                          std::size_t(65), mib - 1, mib, mib + 1, 3 * mib + 17}) {
        SCOPED_TRACE(n);
        const auto plain = someBytes(n, static_cast<unsigned>(n));
        auto buf = plain;
        Nonce nonce;
        Tag tag;
        encryptPayload(buf, ad, key, nonce, tag);

        // One spare byte keeps the pointers valid for n = 0.
        std::vector<std::uint8_t> expected(n + 1), input = plain;
        input.push_back(0);
        Tag expectedTag;
        unsigned long long tagLength = 0;
        // nullptr is passed for libsodium's unused nsec argument; tagLength is written but not
        // compared.
        crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
            expected.data(), expectedTag.data(), &tagLength, input.data(), n, ad.data(), ad.size(),
            nullptr, nonce.data(), key.bytes().data());
        // Drops the spare byte again so expected has length n.
        expected.pop_back();
        EXPECT_EQ(buf, expected);
        EXPECT_EQ(tag, expectedTag);

        auto flipped = buf;
        // An empty payload has no byte to flip, so only the associated data check runs for it.
        if (n > 0) {
            flipped[n / 2] ^= 0x20;
            EXPECT_FALSE(decryptPayload(flipped, ad, key, nonce, tag));
        }
        auto otherAd = ad;
        otherAd[0] ^= 1;
        // The copy is decrypted, so buf still holds the ciphertext for the final successful
        // decrypt.
        auto copy = buf;
        EXPECT_FALSE(decryptPayload(copy, otherAd, key, nonce, tag));
        EXPECT_TRUE(decryptPayload(buf, ad, key, nonce, tag));
        EXPECT_EQ(buf, plain);
    }
}
