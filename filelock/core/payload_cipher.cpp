/*
 * Builds XChaCha20-Poly1305 in place from libsodium primitives. StreamKey reduces the key and
 * 24-byte nonce to an IETF ChaCha20 subkey and 12-byte nonce. It keys Poly1305 from keystream
 * block 0 and XORs keystream from block 1 onward at any 64-byte-aligned offset. The whole-buffer
 * functions MAC the padded associated data, then push 1 MiB chunks through pipeline, where the
 * cipher and the MAC can run on two threads, one stage ahead of the other. They close the MAC with
 * the payload padding and both lengths. PayloadStream keeps the same state on the heap so a caller
 * can crypt and authenticate pieces, then finish or verify.
 */
#include "payload_cipher.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

namespace zant {

namespace {

// A multiple of the 64-byte ChaCha block, so each chunk starts on a counter.
constexpr std::size_t kChunkBytes = 1u << 20;
// The assert keeps every chunk offset on a block boundary, which xorAt needs because it turns
// offset / 64 into a counter and drops any remainder.
static_assert(kChunkBytes % 64 == 0);

// Zero bytes for Poly1305 padding; at most 15 of them are ever read.
const std::uint8_t kZeros[16] = {};

// The IETF ChaCha20 key and nonce that XChaCha20 reduces to.
class StreamKey {
public:
    StreamKey(const PayloadKey& key, const Nonce& nonce) {
        // HChaCha20 mixes the key with the first 16 nonce bytes into the subkey; the last 8 nonce
        // bytes, after 4 zero bytes, form the 12-byte IETF nonce.
        crypto_core_hchacha20(m_subkey, nonce.data(), key.bytes().data(), nullptr);
        std::memset(m_nonce, 0, 4);
        std::memcpy(m_nonce + 4, nonce.data() + 16, 8);
    }
    ~StreamKey() { sodium_memzero(m_subkey, sizeof m_subkey); }

    void startMac(crypto_onetimeauth_poly1305_state& mac) const {
        std::uint8_t block0[64] = {};
        // Keystream block 0 (counter 0) supplies the one-time Poly1305 key, which is why message
        // bytes start at counter 1; the block is wiped right after init.
        crypto_stream_chacha20_ietf(block0, sizeof block0, m_nonce, m_subkey);
        crypto_onetimeauth_poly1305_init(&mac, block0);
        sodium_memzero(block0, sizeof block0);
    }

    // Block 0 keyed the MAC; the message starts at counter 1.
    void xorAt(std::uint8_t* data, std::size_t size, std::size_t offset) const {
        // Example: offset 128 gives counter 1 + 128 / 64 = 3. An offset that is not a multiple of
        // 64 would start mid-block with the wrong keystream.
        crypto_stream_chacha20_ietf_xor_ic(data, data, size, m_nonce,
                                           static_cast<std::uint32_t>(1 + offset / 64), m_subkey);
    }

private:
    std::uint8_t m_subkey[32];
    std::uint8_t m_nonce[12];
};

void macPadded(crypto_onetimeauth_poly1305_state& mac, const std::uint8_t* data, std::size_t size) {
    crypto_onetimeauth_poly1305_update(&mac, data, size);
    // Pads to 16 bytes: size 20 gives (16 - 4) & 15 = 12 zeros, size 32 gives (16 - 0) & 15 = 0.
    crypto_onetimeauth_poly1305_update(&mac, kZeros, (0x10 - (size & 0xF)) & 0xF);
}

void macLengths(crypto_onetimeauth_poly1305_state& mac, std::size_t adSize, std::size_t size) {
    std::uint8_t lengths[16];
    for (int i = 0; i < 8; ++i) {
        // Each length goes out as 8 little-endian bytes whatever the host order; adSize 300
        // (0x12C) yields 0x2C, 0x01 and six zeros.
        lengths[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(adSize) >> (8 * i));
        lengths[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i));
    }
    crypto_onetimeauth_poly1305_update(&mac, lengths, sizeof lengths);
}

// Runs `first` over every chunk and `second` over each chunk once `first`
// is done with it; with more than one chunk on two threads.
void pipeline(std::size_t size, const std::function<void(std::size_t, std::size_t)>& first,
              const std::function<void(std::size_t, std::size_t)>& second) {
    // Rounds up: 2.5 MiB gives 3 chunks, the last one 0.5 MiB long; size 0 gives 0 chunks, so
    // neither stage runs.
    const std::size_t chunks = (size + kChunkBytes - 1) / kChunkBytes;
    auto chunk = [size](std::size_t i) {
        return std::pair{i * kChunkBytes, std::min(kChunkBytes, size - i * kChunkBytes)};
    };
    std::atomic<std::size_t> firstDone{0};
    std::thread helper;
    // A single chunk has nothing to overlap, so it gets no thread.
    if (chunks > 1) {
        try {
            helper = std::thread([&] {
                for (std::size_t i = 0; i < chunks; ++i) {
                    const auto [offset, length] = chunk(i);
                    first(offset, length);
                    // Release pairs with the acquire loads below, so this thread sees the bytes
                    // `first` wrote to chunk i before `second` touches them.
                    firstDone.store(i + 1, std::memory_order_release);
                    firstDone.notify_one();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: do it all here.
        }
    }
    for (std::size_t i = 0; i < chunks; ++i) {
        const auto [offset, length] = chunk(i);
        if (helper.joinable()) {
            // Loops because wait can return spuriously or on a count still too low; it moves on
            // only once firstDone exceeds i.
            for (std::size_t seen = firstDone.load(std::memory_order_acquire); seen <= i;
                 seen = firstDone.load(std::memory_order_acquire))
                firstDone.wait(seen, std::memory_order_acquire);
        } else {
            // Without a helper (one chunk, or a failed thread start), both stages run in order on
            // this thread.
            first(offset, length);
        }
        second(offset, length);
    }
    if (helper.joinable())
        helper.join();
}

}  // namespace

Nonce freshNonce() {
    Nonce nonce;
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

void encryptPayload(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> associated,
                    const PayloadKey& key, Nonce& nonce, Tag& tag) {
    // Overwrites the caller's nonce; the caller must keep it beside the tag to decrypt later.
    nonce = freshNonce();
    encryptPayloadWith(buffer, associated, key, nonce, tag);
}

void encryptPayloadWith(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> associated,
                        const PayloadKey& key, const Nonce& nonce, Tag& tag) {
    const StreamKey stream(key, nonce);
    crypto_onetimeauth_poly1305_state mac;
    stream.startMac(mac);
    macPadded(mac, associated.data(), associated.size());
    std::uint8_t* data = buffer.data();
    // `first` enciphers a chunk and `second` MACs its ciphertext. All `second` calls run on this
    // thread, so `mac` is updated by one thread only.
    pipeline(
        buffer.size(),
        [&](std::size_t offset, std::size_t length) {
            stream.xorAt(data + offset, length, offset);
        },
        [&](std::size_t offset, std::size_t length) {
            crypto_onetimeauth_poly1305_update(&mac, data + offset, length);
        });
    // Pads the ciphertext as macPadded does; the lengths block then ends the MAC input.
    crypto_onetimeauth_poly1305_update(&mac, kZeros, (0x10 - (buffer.size() & 0xF)) & 0xF);
    macLengths(mac, associated.size(), buffer.size());
    crypto_onetimeauth_poly1305_final(&mac, tag.data());
    sodium_memzero(&mac, sizeof mac);
}

bool decryptPayload(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> associated,
                    const PayloadKey& key, const Nonce& nonce, const Tag& tag) {
    const StreamKey stream(key, nonce);
    crypto_onetimeauth_poly1305_state mac;
    stream.startMac(mac);
    macPadded(mac, associated.data(), associated.size());
    std::uint8_t* data = buffer.data();
    // The MAC reads each ciphertext chunk before it is deciphered in place.
    pipeline(
        buffer.size(),
        [&](std::size_t offset, std::size_t length) {
            // Here the MAC is `first`, so with several chunks it runs on the helper thread and the
            // XOR on this thread waits for it.
            crypto_onetimeauth_poly1305_update(&mac, data + offset, length);
        },
        [&](std::size_t offset, std::size_t length) {
            stream.xorAt(data + offset, length, offset);
        });
    crypto_onetimeauth_poly1305_update(&mac, kZeros, (0x10 - (buffer.size() & 0xF)) & 0xF);
    macLengths(mac, associated.size(), buffer.size());
    std::uint8_t computed[16];
    crypto_onetimeauth_poly1305_final(&mac, computed);
    sodium_memzero(&mac, sizeof mac);
    // crypto_verify_16 takes the same time wherever the bytes differ; the buffer is already
    // deciphered either way.
    const bool ok = crypto_verify_16(computed, tag.data()) == 0;
    sodium_memzero(computed, sizeof computed);
    return ok;
}

// Holds what the stream needs between calls: the subkey, the running MAC, and the associated-data
// length for the final lengths block.
struct PayloadStream::State {
    State(const PayloadKey& key, const Nonce& nonce) : stream(key, nonce) {}
    StreamKey stream;
    crypto_onetimeauth_poly1305_state mac;
    std::size_t associatedSize = 0;
};

PayloadStream::PayloadStream(const PayloadKey& key, const Nonce& nonce,
                             std::span<const std::uint8_t> associated)
    : m_state(new State(key, nonce)) {
    // The MAC starts with the padded associated data; authenticate then appends ciphertext.
    m_state->stream.startMac(m_state->mac);
    macPadded(m_state->mac, associated.data(), associated.size());
    m_state->associatedSize = associated.size();
}

PayloadStream::~PayloadStream() {
    sodium_memzero(&m_state->mac, sizeof m_state->mac);
    delete m_state;
}

void PayloadStream::crypt(std::uint8_t* data, std::size_t size, std::uint64_t offset) const {
    // Leaves the MAC alone, so pieces may be crypted in any order as long as each offset is a
    // multiple of 64.
    m_state->stream.xorAt(data, size, static_cast<std::size_t>(offset));
}

void PayloadStream::authenticate(const std::uint8_t* data, std::size_t size) {
    // Bytes must arrive in payload order; no count is kept, so the `total` given to finish must
    // equal what was fed here.
    crypto_onetimeauth_poly1305_update(&m_state->mac, data, size);
}

void PayloadStream::finish(std::uint64_t total, Tag& tag) {
    // Call once, after the last authenticate. `total` sets padding and length: total 1000 gives
    // 1000 & 15 = 8, then 8 zero bytes.
    crypto_onetimeauth_poly1305_update(&m_state->mac, kZeros, (0x10 - (total & 0xF)) & 0xF);
    macLengths(m_state->mac, m_state->associatedSize, static_cast<std::size_t>(total));
    crypto_onetimeauth_poly1305_final(&m_state->mac, tag.data());
}

bool PayloadStream::verify(std::uint64_t total, const Tag& tag) {
    Tag computed;
    // Finishes into a local tag, then compares in constant time and wipes it.
    finish(total, computed);
    const bool ok = crypto_verify_16(computed.data(), tag.data()) == 0;
    sodium_memzero(computed.data(), computed.size());
    return ok;
}

}  // namespace zant
