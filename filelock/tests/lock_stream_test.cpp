// The streaming lock and unlock against the in-memory path they replace:
// the same key, nonce, salt and time give the same bytes, across piece
// boundaries, in both transform directions, on one thread and on two.
#include "lock_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>

using namespace zant;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The payload starts at kImageEnd plus the header size in every size check below.
constexpr std::uint64_t kImageEnd = 4096;
constexpr PwhashLimits kFast{1, 8};

// The same size and seed always give the same bytes, so the stream and in-memory runs start from
// equal plaintext.
Bytes randomBytes(std::size_t n, unsigned seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& v : b)
        v = static_cast<std::uint8_t>(rng());
    return b;
}

// bytes points at the counter that the write callback advances, so each advanced call records how
// much output existed at that moment.
struct Recorder : LockProgress {
    const std::uint64_t* bytes = nullptr;
    std::vector<std::pair<int, std::uint64_t>> seen;  // value, bytes written by then
    void advanced(int value) override { seen.emplace_back(value, *bytes); }
};

struct Locked {
    StreamStatus status;
    HeaderBytes header{};
    Bytes payload;
};

// Runs lockStream with in-memory source and sink callbacks. The callbacks read and write by
// offset, and each returns false for a range outside its buffer.
Locked streamLock(const Bytes& plain, const LockSecrets& secrets, const std::tm& when,
                  const Nonce& nonce, const StreamOptions& options,
                  LockProgress* progress = nullptr, std::uint64_t* written = nullptr) {
    Locked out;
    // The payload is pre-filled with 0xEE, so any range the stream never writes keeps a known
    // filler instead of being left empty.
    out.payload.assign(plain.size(), 0xEE);
    out.status = lockStream(
        plain.size(),
        [&](std::uint64_t offset, std::uint8_t* data, std::size_t size) {
            if (offset + size > plain.size())
                return false;
            std::memcpy(data, plain.data() + offset, size);
            return true;
        },
        [&](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
            if (offset + size > out.payload.size())
                return false;
            std::memcpy(out.payload.data() + offset, data, size);
            // The counter is advanced inside the sink, so progress can be compared with the bytes
            // actually written.
            if (written)
                *written += size;
            return true;
        },
        secrets, "名前.txt", kImageEnd, when, nonce, progress, out.header, options);
    return out;
}

StreamStatus streamUnlock(const Locked& locked, const PayloadKey& key, Bytes& plain,
                          const StreamOptions& options, LockProgress* progress = nullptr,
                          std::uint64_t* written = nullptr) {
    // Opens the header against the exact size the file would have; a header that fails to open is
    // reported as BadTag.
    const auto opened =
        openHeader(locked.header, kImageEnd, kImageEnd + header::kSize + locked.payload.size(),
                   HeaderCheck::ExactLength);
    if (!opened)
        return StreamStatus::BadTag;
    // The output is sized before unlockStream runs, because its sink writes at arbitrary offsets.
    plain.assign(locked.payload.size(), 0);
    return unlockStream(
        *opened, key,
        [&](std::uint64_t offset, std::uint8_t* data, std::size_t size) {
            if (offset + size > locked.payload.size())
                return false;
            std::memcpy(data, locked.payload.data() + offset, size);
            return true;
        },
        [&](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
            if (offset + size > plain.size())
                return false;
            std::memcpy(plain.data() + offset, data, size);
            if (written)
                *written += size;
            return true;
        },
        progress, options);
}

class LockStream : public testing::Test {
protected:
    // makeLockSecrets needs initCrypto first. tm_min, tm_sec and the nonce are fixed, so streaming
    // and in-memory runs can be compared byte for byte.
    void SetUp() override {
        ASSERT_TRUE(initCrypto());
        ASSERT_TRUE(makeLockSecrets("stream-pass", kFast, m_secrets));
        m_when.tm_min = 42;
        m_when.tm_sec = 7;
        // The nonce bytes run 1, 8, 15 and onward, with each value truncated to a byte.
        for (std::size_t i = 0; i < m_nonce.size(); ++i)
            m_nonce[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }

    LockSecrets m_secrets;
    std::tm m_when{};
    Nonce m_nonce{};
};

}  // namespace

TEST_F(LockStream, SameBytesAsTheInMemoryLockAndBothUnlocksRestore) {
    // A small piece keeps the test quick; the default piece size is run too.
    const std::size_t p = 4096;
    const struct {
        std::size_t pieceBytes;
        std::size_t size;
    } cases[] = {
        {p, 0},
        {p, 1},
        {p, 2},
        {p, 63},
        {p, p - 1},
        {p, p},
        {p, p + 1},
        {p, 2 * p},
        {p, 3 * p + 17},
        {p, 7 * p + 64},
        {kStreamPieceBytes, kStreamPieceBytes - 1},
        {kStreamPieceBytes, kStreamPieceBytes},
        {kStreamPieceBytes, 2 * kStreamPieceBytes + 5},
    };
    // Indexed by the opened key's reversed flag; both entries must be set by the end, which proves
    // both transform directions ran.
    bool directions[2] = {false, false};
    for (const auto& c : cases) {
        for (bool twoThreads : {false, true}) {
            SCOPED_TRACE(testing::Message() << "piece " << c.pieceBytes << ", size " << c.size
                                            << (twoThreads ? ", two threads" : ", one thread"));
            const StreamOptions options{c.pieceBytes, twoThreads};
            const Bytes plain = randomBytes(c.size, static_cast<unsigned>(c.size));

            Bytes reference = plain;
            // The in-memory reference uses the same secrets, name, clock and nonce, so its header
            // and bytes must equal the streamed ones.
            const auto referenceHeader =
                lockPayload(reference, m_secrets, "名前.txt", kImageEnd, m_when, nullptr, &m_nonce);
            ASSERT_TRUE(referenceHeader.has_value());

            const Locked streamed = streamLock(plain, m_secrets, m_when, m_nonce, options);
            ASSERT_EQ(streamed.status, StreamStatus::Done);
            EXPECT_EQ(streamed.header, *referenceHeader);
            // EXPECT_TRUE keeps a failure from printing whole payloads.
            EXPECT_TRUE(streamed.payload == reference);

            const auto opened =
                openHeader(streamed.header, kImageEnd, kImageEnd + header::kSize + c.size,
                           HeaderCheck::ExactLength);
            ASSERT_TRUE(opened.has_value());
            directions[lockTransformOf(opened->key).reversed] = true;

            // The streaming unlock opens what either path locked, and so
            // does the in-memory one.
            Bytes restored;
            EXPECT_EQ(streamUnlock(streamed, m_secrets.payloadKey, restored, options),
                      StreamStatus::Done);
            EXPECT_TRUE(restored == plain);
            // Unlocks a copy in memory, so streamed stays intact for the next check.
            Bytes inMemory = streamed.payload;
            EXPECT_TRUE(unlockPayload(inMemory, *opened, m_secrets.payloadKey, nullptr));
            EXPECT_TRUE(inMemory == plain);
        }
    }
    EXPECT_TRUE(directions[0] && directions[1]) << "both transform directions";
}

TEST_F(LockStream, AnyChangedPayloadByteFailsTheTag) {
    const StreamOptions options{4096, true};
    // A size of 5000 and one of 5001 make the two lengths differ in parity.
    for (std::size_t size : {std::size_t(5000), std::size_t(5001)}) {
        const Bytes plain = randomBytes(size, 9);
        const Locked locked = streamLock(plain, m_secrets, m_when, m_nonce, options);
        ASSERT_EQ(locked.status, StreamStatus::Done);
        // The flipped bytes are the first byte, the last byte of the first 4096-byte piece, the
        // first byte of the second piece and the last byte.
        for (std::size_t at : {std::size_t(0), std::size_t(4095), std::size_t(4096), size - 1}) {
            SCOPED_TRACE(testing::Message() << size << " at " << at);
            Locked bent = locked;
            bent.payload[at] ^= 0x01;
            Bytes restored;
            EXPECT_EQ(streamUnlock(bent, m_secrets.payloadKey, restored, options),
                      StreamStatus::BadTag);
        }
        // Any PayloadKey other than the one the payload was locked with must fail the tag.
        PayloadKey wrong;
        Bytes restored;
        EXPECT_EQ(streamUnlock(locked, wrong, restored, options), StreamStatus::BadTag);
    }
}

// Progress moves with the work: ten steps in order, each once its share of
// the bytes is written and, but for the last, while bytes remain.
TEST_F(LockStream, ProgressFollowsTheBytesDone) {
    // 40 pieces of 4096 plus a 100-byte tail gives 163940 bytes, so the last step needs a partial
    // piece.
    const std::size_t size = 40 * 4096 + 100;
    const StreamOptions options{4096, true};
    const Bytes plain = randomBytes(size, 4);
    const std::vector<int> tenSteps = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    const auto check = [&](const Recorder& r) {
        std::vector<int> values;
        for (const auto& [value, bytes] : r.seen) {
            values.push_back(value);
            // Multiplies instead of dividing to avoid rounding: at step 10 at least 16394 bytes
            // must already be written.
            EXPECT_GE(bytes * 100, std::uint64_t(value) * size) << value;
            // Every step before 100 must arrive while bytes remain to be written.
            if (value < 100) {
                EXPECT_LT(bytes, size) << value;
            }
        }
        EXPECT_EQ(values, tenSteps);
    };

    std::uint64_t written = 0;
    Recorder lockProgress;
    lockProgress.bytes = &written;
    const Locked locked =
        streamLock(plain, m_secrets, m_when, m_nonce, options, &lockProgress, &written);
    ASSERT_EQ(locked.status, StreamStatus::Done);
    check(lockProgress);

    // The counter is reset so the unlock is measured from zero.
    written = 0;
    Recorder unlockProgress;
    unlockProgress.bytes = &written;
    Bytes restored;
    ASSERT_EQ(
        streamUnlock(locked, m_secrets.payloadKey, restored, options, &unlockProgress, &written),
        StreamStatus::Done);
    check(unlockProgress);
}

TEST_F(LockStream, ReadAndWriteFailuresStopTheRun) {
    const Bytes plain = randomBytes(10 * 4096, 5);
    for (bool twoThreads : {false, true}) {
        // failAt 0 fails the first callback call and failAt 5 fails the sixth, in a run of ten
        // 4096-byte pieces.
        for (std::size_t failAt : {std::size_t(0), std::size_t(5)}) {
            SCOPED_TRACE(testing::Message()
                         << "piece " << failAt << (twoThreads ? ", two threads" : ""));
            const StreamOptions options{4096, twoThreads};
            HeaderBytes header{};
            std::size_t calls = 0;
            // The data is zeroed before the result is returned, so a failed read still leaves
            // defined bytes.
            const auto failingRead = [&](std::uint64_t, std::uint8_t* data, std::size_t size) {
                std::memset(data, 0, size);
                return calls++ != failAt;
            };
            const auto sink = [](std::uint64_t, const std::uint8_t*, std::size_t) { return true; };
            // A failed read must stop the run as ReadFailed on one thread and on two.
            EXPECT_EQ(lockStream(plain.size(), failingRead, sink, m_secrets, "a", kImageEnd, m_when,
                                 m_nonce, nullptr, header, options),
                      StreamStatus::ReadFailed);
            // The same call counter is reused for the write case, so it must be restarted here.
            calls = 0;
            const auto source = [&](std::uint64_t offset, std::uint8_t* data, std::size_t size) {
                std::memcpy(data, plain.data() + offset, size);
                return true;
            };
            const auto failingWrite = [&](std::uint64_t, const std::uint8_t*, std::size_t) {
                return calls++ != failAt;
            };
            // A failed write must stop the run as WriteFailed.
            EXPECT_EQ(lockStream(plain.size(), source, failingWrite, m_secrets, "a", kImageEnd,
                                 m_when, m_nonce, nullptr, header, options),
                      StreamStatus::WriteFailed);
        }
    }
}
