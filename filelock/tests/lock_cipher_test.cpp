/*
 * Checks that lockTransform gives the same bytes as a pass-by-pass reference of the lock format,
 * and that unlockTransform undoes it for every parity of k0 and k3 and for lengths from 1 byte up
 * to a buffer large enough for the threaded split. The substitution tables are checked to be exact
 * inverses. Every ByteMapper from availableByteMappers must agree with the front one on map and
 * mapSwap. Progress is expected as a start event followed by ten steps of 10. makeLockKey is
 * checked to draw its four bytes from the first data byte, the clock and the length. Inputs come
 * from seeded mt19937 generators, so each run sees the same bytes.
 */
#include "lock_cipher.h"
#include "byte_map.h"
#include "lock_substitution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

using namespace zant;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The ten passes one by one, exactly as the format lays them down, as the
// reference for the combined table pass.
void reverse(Bytes& b) {
    std::reverse(b.begin(), b.end());
}
void complement(Bytes& b) {
    for (auto& v : b)
        v = static_cast<std::uint8_t>(~v);
}
// Addition wraps modulo 256 through the uint8_t cast; for example 250 + 10 stores 4.
void add(Bytes& b, std::uint8_t k) {
    for (auto& v : b)
        v = static_cast<std::uint8_t>(v + k);
}
void substitute(Bytes& b) {
    for (auto& v : b)
        v = kLockSubstitution[v];
}

// Takes the buffer by value so the caller keeps the plaintext for comparison. The order matters
// because add does not commute with substitute or complement. Pass 3 complements when k0 is odd
// and substitutes when it is even; pass 10 reverses when k3 is odd and complements when it is
// even.
Bytes referenceLock(Bytes b, const LockKey& k) {
    reverse(b);
    add(b, k.k0);
    (k.k0 & 1) ? complement(b) : substitute(b);
    add(b, k.k1);
    reverse(b);
    add(b, k.k2);
    complement(b);
    add(b, k.k3);
    substitute(b);
    (k.k3 & 1) ? reverse(b) : complement(b);
    return b;
}

// The same n and seed always give the same bytes; each 32-bit draw is cut to its low byte.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<std::uint8_t>(rng());
    return b;
}

// started records 0, so a full run reads 0 followed by the ten advanced values.
struct RecordingProgress : LockProgress {
    void started() override { events.push_back(0); }
    void advanced(int value) override { events.push_back(value); }
    std::vector<int> events;
};

}  // namespace

// Each output value must be counted exactly once, which makes the table a bijection on 0..255. The
// involution flag stays true only if applying the table twice returns every byte, and the test
// requires that to fail for at least one byte.
TEST(LockSubstitution, IsAPermutationWithExactInverseAndNotAnInvolution) {
    std::vector<int> seen(256, 0);
    bool involution = true;
    for (int b = 0; b < 256; ++b) {
        ++seen[kLockSubstitution[b]];
        EXPECT_EQ(kUnlockSubstitution[kLockSubstitution[b]], b);
        involution = involution && kLockSubstitution[kLockSubstitution[b]] == b;
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
    EXPECT_FALSE(involution);
}

TEST(LockTransform, MatchesTheTenPassesAndInvertsForEveryParity) {
    // k0 and k3 parities pick the branches of passes 3 and 10; lengths cover
    // n = 1, odd and even reversals, and a multiple of 256.
    const LockKey keys[] = {
        {0x10, 5, 7, 0x00}, {0x11, 59, 0, 0x01}, {0x22, 0, 59, 0x03}, {0xFF, 30, 30, 0xFE}};
    // Each key's seed is n * 31 + k0; for example n = 10 with k0 = 0x11 seeds 327.
    const std::size_t lengths[] = {1, 2, 3, 10, 11, 256, 257, 1000, 4099};
    for (const auto& key : keys) {
        for (std::size_t n : lengths) {
            SCOPED_TRACE(testing::Message()
                         << "k0=" << int(key.k0) << " k3=" << int(key.k3) << " n=" << n);
            const Bytes plain = randomBytes(n, static_cast<unsigned>(n * 31 + key.k0));
            Bytes buf = plain;
            lockTransform(buf, key);
            EXPECT_EQ(buf, referenceLock(plain, key));
            unlockTransform(buf, key);
            EXPECT_EQ(buf, plain);
        }
    }
}

TEST(LockTransform, LargeBuffersSplitAcrossThreadsGiveTheSameBytes) {
    // Large enough that each of the ten steps is shared by two threads.
    const std::size_t n = (25u << 20) + 3;
    // n is 25 MiB plus 3 bytes, which is 26214403, an odd length. EXPECT_TRUE is used instead of
    // EXPECT_EQ so that a failure does not print 25 MiB of bytes.
    const Bytes plain = randomBytes(n, 11);
    // The two keys differ in k3 parity, so both branches of the last pass run at this size.
    for (const LockKey key : {LockKey{0x10, 1, 2, 0x02}, LockKey{0x11, 1, 2, 0x03}}) {
        Bytes buf = plain;
        lockTransform(buf, key);
        EXPECT_TRUE(buf == referenceLock(plain, key)) << "k3=" << int(key.k3);
        unlockTransform(buf, key);
        EXPECT_TRUE(buf == plain) << "k3=" << int(key.k3);
    }
}

TEST(ByteMapper, VectorFormsMatchThePlainLoopAtEveryEdge) {
    ByteTable t;
    for (int b = 0; b < 256; ++b)
        t[b] = kLockSubstitution[static_cast<std::uint8_t>(b * 7 + 3)];
    const auto mappers = availableByteMappers();
    const ByteMapper& plain = mappers.front();
    for (const auto& mapper : mappers) {
        // n runs 0..140 one by one to cover every small remainder, then 177, 214, 251 and 288.
        for (std::size_t n = 0; n < 300; n += (n < 140 ? 1 : 37)) {
            const Bytes input = randomBytes(n, static_cast<unsigned>(n));
            Bytes expected = input, actual = input;
            plain.map(expected.data(), n, t);
            mapper.map(actual.data(), n, t);
            EXPECT_EQ(actual, expected) << mapper.name << " map n=" << n;
            // Swaps over whole halves and over ranges that start off a
            // vector boundary, as the two-thread split produces.
            for (std::size_t begin : {std::size_t(0), n / 6}) {
                expected = input;
                actual = input;
                plain.mapSwap(expected.data(), n, t, begin, n / 2);
                mapper.mapSwap(actual.data(), n, t, begin, n / 2);
                EXPECT_EQ(actual, expected) << mapper.name << " swap n=" << n << " from " << begin;
            }
        }
    }
}

TEST(LockTransform, ReportsTenStepsAfterStartingForLockAndUnlock) {
    const std::vector<int> expected = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    for (std::size_t n : {std::size_t(1), std::size_t(5), std::size_t(12345)}) {
        Bytes buf = randomBytes(n, 1);
        RecordingProgress lockProgress, unlockProgress;
        lockTransform(buf, {1, 2, 3, 4}, &lockProgress);
        // The unlock key differs from the lock key; only the progress events are compared here,
        // not the bytes.
        unlockTransform(buf, {1, 2, 3, 5}, &unlockProgress);
        EXPECT_EQ(lockProgress.events, expected);
        EXPECT_EQ(unlockProgress.events, expected);
    }
}

TEST(LockKey, TakesFirstByteClockAndLengthLowByte) {
    std::tm t{};
    t.tm_min = 42;
    t.tm_sec = 17;
    Bytes buf(257, 0);
    buf[0] = 0xAB;
    // k0 is buf[0], k1 is tm_min, k2 is tm_sec and k3 is the length's low byte: 257 is 0x101,
    // which gives 0x01.
    EXPECT_EQ(makeLockKey(buf, t), (LockKey{0xAB, 42, 17, 0x01}));
    buf.resize(512);
    // 512 is 0x200, so its low byte is 0.
    EXPECT_EQ(makeLockKey(buf, t).k3, 0);
}
