/*
 * Locks and unlocks a payload in fixed-size pieces through two in-order stages. runPieces drives
 * the stages: the first fills piece i's buffer and the second consumes it. With a helper thread
 * the first stage runs up to three pieces ahead, coordinated by one mutex, one condition variable
 * and the produced and consumed counters. lockStream enciphers first, then authenticates,
 * lock-transforms and writes, mirrored when the transform reverses; unlockStream reads mirrored,
 * undoes the transform and authenticates first, then deciphers and writes. Steps turns finished
 * byte counts into the ten progress calls.
 */
#include "lock_stream.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zant {

namespace {

// Reports the ten steps 10..100 as the byte count passes each tenth.
class Steps {
public:
    Steps(LockProgress* progress, std::uint64_t total) : m_progress(progress), m_total(total) {
        if (m_progress)
            m_progress->started();
    }
    void done(std::uint64_t bytes) {
        // An empty total counts as finished at once. Example: total 1000 and bytes 350 give step
        // 3, so 10, 20 and 30 go out unless already sent.
        const int step = m_total == 0 ? 10 : static_cast<int>(bytes * 10 / m_total);
        while (m_progress && m_reported < step)
            m_progress->advanced(++m_reported * 10);
    }

private:
    LockProgress* m_progress;
    std::uint64_t m_total;
    int m_reported = 0;
};

// Piece buffers that are wiped when released: they hold plain text.
class PieceBuffers {
public:
    // Any bad_alloc, from the vector or from a buffer, becomes false, which runPieces reports as
    // NoMemory.
    bool allocate(std::size_t count, std::size_t bytes) {
        try {
            m_buffers.resize(count);
            for (auto& b : m_buffers)
                b.reset(new std::uint8_t[bytes]);
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_bytes = bytes;
        return true;
    }
    ~PieceBuffers() {
        for (auto& b : m_buffers)
            if (b)
                wipe(b.get(), m_bytes);
    }
    // Piece i uses buffer i % count. With three buffers it reuses the buffer of piece i - 3, which
    // the helper's wait requires to be consumed already.
    std::uint8_t* operator[](std::size_t i) { return m_buffers[i % m_buffers.size()].get(); }

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> m_buffers;
    std::size_t m_bytes = 0;
};

using Stage = std::function<StreamStatus(std::size_t piece, std::uint8_t* buffer)>;

// Runs `first` over the pieces in order, and `second` over each piece once
// `first` is done with it, also in order. With two threads `first` runs on a
// helper thread a few pieces ahead; each piece keeps its buffer from one
// stage to the next.
StreamStatus runPieces(std::size_t count, std::size_t pieceBytes, bool twoThreads,
                       const Stage& first, const Stage& second) {
    constexpr std::size_t kInFlight = 3;
    PieceBuffers buffers;
    // One buffer suffices when everything runs on the calling thread or there is a single piece.
    if (!buffers.allocate(twoThreads && count > 1 ? kInFlight : 1, pieceBytes))
        return StreamStatus::NoMemory;

    std::mutex lock;
    std::condition_variable changed;
    std::size_t produced = 0, consumed = 0;
    StreamStatus firstStatus = StreamStatus::Done;
    bool stop = false;

    std::thread helper;
    if (twoThreads && count > 1) {
        // If the thread cannot start, helper stays unjoinable and the loop below runs both stages
        // itself over the three buffers.
        try {
            helper = std::thread([&] {
                for (std::size_t i = 0; i < count; ++i) {
                    {
                        std::unique_lock<std::mutex> guard(lock);
                        // consumed never exceeds i here, so the unsigned difference cannot wrap.
                        changed.wait(guard, [&] { return stop || i - consumed < kInFlight; });
                        if (stop)
                            return;
                    }
                    const StreamStatus status = first(i, buffers[i]);
                    std::lock_guard<std::mutex> guard(lock);
                    // A first-stage failure is parked in firstStatus and announced through stop;
                    // the calling thread picks it up while waiting for this piece.
                    if (status != StreamStatus::Done) {
                        firstStatus = status;
                        stop = true;
                    } else {
                        produced = i + 1;
                    }
                    changed.notify_all();
                    if (stop)
                        return;
                }
            });
        } catch (const std::system_error&) {
        }
    }

    StreamStatus result = StreamStatus::Done;
    for (std::size_t i = 0; i < count; ++i) {
        if (helper.joinable()) {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return produced > i || stop; });
            // Woken by stop before piece i arrived; only the helper sets stop at this point, so
            // firstStatus holds its failure.
            if (produced <= i) {
                result = firstStatus;
                break;
            }
        } else if (const StreamStatus status = first(i, buffers[i]); status != StreamStatus::Done) {
            result = status;
            break;
        }
        result = second(i, buffers[i]);
        {
            std::lock_guard<std::mutex> guard(lock);
            // Publishing consumed frees this piece's buffer for piece i + 3 on the helper.
            consumed = i + 1;
            if (result != StreamStatus::Done)
                stop = true;
            changed.notify_all();
        }
        if (result != StreamStatus::Done)
            break;
    }
    // Runs after a normal end and after an early break: stop wakes a helper still waiting for
    // buffer room, so the join cannot hang.
    if (helper.joinable()) {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
            changed.notify_all();
        }
        helper.join();
    }
    return result;
}

struct Piece {
    std::uint64_t offset;
    std::size_t size;
};

Piece pieceAt(std::size_t i, std::uint64_t total, std::size_t pieceBytes) {
    const std::uint64_t offset = std::uint64_t(i) * pieceBytes;
    // The last piece may be short: 600 KiB in 256 KiB pieces gives offsets 0, 256 and 512 KiB,
    // with the last piece 88 KiB long.
    return {offset, static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes, total - offset))};
}

std::size_t pieceCount(std::uint64_t total, std::size_t pieceBytes) {
    // Ceiling division; zero bytes give zero pieces.
    return static_cast<std::size_t>((total + pieceBytes - 1) / pieceBytes);
}

}  // namespace

StreamStatus lockStream(std::uint64_t size, const PieceReader& read, const PieceWriter& write,
                        const LockSecrets& secrets, std::string_view storedName,
                        std::uint64_t imageEnd, const std::tm& localTime, const Nonce& nonce,
                        LockProgress* progress, HeaderBytes& header, const StreamOptions& options) {
    const std::uint64_t payloadOffset = imageEnd + header::kSize;
    // The header stores the payload length and offset in 32-bit fields.
    if (size > UINT32_MAX || payloadOffset > UINT32_MAX)
        return StreamStatus::TooLarge;
    HeaderFields fields;
    fields.storedName = std::string(storedName);
    fields.verifier = secrets.verifierRecord;
    fields.payloadLength = static_cast<std::uint32_t>(size);
    fields.payloadOffset = static_cast<std::uint32_t>(payloadOffset);
    auto plain = plainHeader(fields);
    if (!plain)
        return StreamStatus::TooLarge;

    // The associated data excludes the nonce and tag, which are copied into the plain header only
    // after the cipher finishes.
    PayloadStream cipher(secrets.payloadKey, nonce, associatedData(*plain));
    // For an empty source no piece runs, so this key built from 0 is the one sealed.
    LockKey key = makeLockKey(0, size, localTime);
    CombinedTransform transform = lockTransformOf(key);
    Steps steps(progress, size);
    const std::size_t pieceBytes = options.pieceBytes;

    const auto encipher = [&](std::size_t i, std::uint8_t* buffer) {
        const Piece p = pieceAt(i, size, pieceBytes);
        if (!read(p.offset, buffer, p.size))
            return StreamStatus::ReadFailed;
        cipher.crypt(buffer, p.size, p.offset);
        return StreamStatus::Done;
    };
    const auto place = [&](std::size_t i, std::uint8_t* buffer) {
        const Piece p = pieceAt(i, size, pieceBytes);
        cipher.authenticate(buffer, p.size);
        // The second stage runs in order, so piece 0 comes first and its first enciphered byte
        // fixes the key; every later piece uses this transform.
        if (i == 0) {
            // The first enciphered byte: it reveals nothing of the plain file.
            key = makeLockKey(buffer[0], size, localTime);
            transform = lockTransformOf(key);
        }
        transformPiece({buffer, p.size}, transform);
        // Mirrored: with size 600 KiB, the first 256 KiB piece lands at 344 KiB.
        const std::uint64_t at = transform.reversed ? size - p.offset - p.size : p.offset;
        if (!write(at, buffer, p.size))
            return StreamStatus::WriteFailed;
        steps.done(p.offset + p.size);
        return StreamStatus::Done;
    };
    const StreamStatus status =
        runPieces(pieceCount(size, pieceBytes), pieceBytes, options.twoThreads, encipher, place);
    if (status != StreamStatus::Done)
        return status;
    // Sends any steps still left, all ten of them for an empty source.
    steps.done(size);

    Tag tag;
    cipher.finish(size, tag);
    std::copy(nonce.begin(), nonce.end(), plain->begin() + header::kNonceOffset);
    std::copy(tag.begin(), tag.end(), plain->begin() + header::kTagOffset);
    // The tag exists only once every piece was authenticated, so the header can only be sealed
    // after the whole payload was placed.
    header = sealHeader(*plain, key);
    return StreamStatus::Done;
}

StreamStatus unlockStream(const OpenedHeader& header, const PayloadKey& key,
                          const PieceReader& read, const PieceWriter& write, LockProgress* progress,
                          const StreamOptions& options) {
    const std::uint64_t size = header.fields.payloadLength;
    const CombinedTransform transform = unlockTransformOf(header.key);
    PayloadStream cipher(key, header.fields.nonce, associatedData(header.plain));
    Steps steps(progress, size);
    const std::size_t pieceBytes = options.pieceBytes;

    // Piece i holds enciphered bytes [offset, offset + size); when the
    // transform reverses they sit mirrored at the other end of the payload.
    const auto recover = [&](std::size_t i, std::uint8_t* buffer) {
        const Piece p = pieceAt(i, size, pieceBytes);
        // Same mirroring as in lockStream, so piece i reads back exactly the bytes lockStream
        // wrote for piece i.
        const std::uint64_t at = transform.reversed ? size - p.offset - p.size : p.offset;
        if (!read(at, buffer, p.size))
            return StreamStatus::ReadFailed;
        transformPiece({buffer, p.size}, transform);
        // Once the transform is undone, authentication sees the enciphered bytes in the same order
        // lockStream fed them.
        cipher.authenticate(buffer, p.size);
        return StreamStatus::Done;
    };
    const auto decipher = [&](std::size_t i, std::uint8_t* buffer) {
        const Piece p = pieceAt(i, size, pieceBytes);
        cipher.crypt(buffer, p.size, p.offset);
        if (!write(p.offset, buffer, p.size))
            return StreamStatus::WriteFailed;
        steps.done(p.offset + p.size);
        return StreamStatus::Done;
    };
    const StreamStatus status =
        runPieces(pieceCount(size, pieceBytes), pieceBytes, options.twoThreads, recover, decipher);
    if (status != StreamStatus::Done)
        return status;
    steps.done(size);
    // The tag is checked only after every plain byte was written.
    return cipher.verify(size, header.fields.tag) ? StreamStatus::Done : StreamStatus::BadTag;
}

}  // namespace zant
