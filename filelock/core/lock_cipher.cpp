/*
 * Builds the ten-pass lock and unlock transforms from a four-byte key and applies them to a
 * buffer. PassBuilder composes the passes into one 256-entry table and a reversal flag, so the
 * whole transform costs one lookup per byte plus at most one reversal. applyCombined runs that
 * table over the buffer in ten equal steps, reporting progress after each and splitting large
 * steps between two threads; transformPiece applies the same transform to a single piece for
 * streaming callers.
 */
#include "lock_cipher.h"

#include "byte_map.h"
#include "lock_substitution.h"

#include <array>
#include <system_error>
#include <thread>
#include <utility>

namespace zant {

namespace {

// Reversals commute with byte maps, so the passes reduce to one table.
using CombinedPass = CombinedTransform;

// Starts from the identity table; each byte-map pass rewrites every entry as f(entry), so after
// passes f then g the table holds g(f(b)), while a reversal only toggles the flag.
class PassBuilder {
public:
    PassBuilder() {
        for (int i = 0; i < 256; ++i)
            m_pass.table[i] = static_cast<std::uint8_t>(i);
    }
    void reverse() { m_pass.reversed = !m_pass.reversed; }
    void complement() {
        map([](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
    }
    void add(std::uint8_t k) {
        map([k](std::uint8_t b) { return static_cast<std::uint8_t>(b + k); });
    }
    void subtract(std::uint8_t k) {
        map([k](std::uint8_t b) { return static_cast<std::uint8_t>(b - k); });
    }
    void substitute(const ByteTable& s) {
        map([&s](std::uint8_t b) { return s[b]; });
    }
    const CombinedPass& result() const { return m_pass; }

private:
    template <typename F>
    void map(F f) {
        for (auto& v : m_pass.table)
            v = f(v);
    }
    CombinedPass m_pass;
};

CombinedPass lockPasses(const LockKey& key) {
    PassBuilder p;
    p.reverse();
    p.add(key.k0);
    if (key.k0 & 1)
        p.complement();
    else
        p.substitute(kLockSubstitution);
    p.add(key.k1);
    p.reverse();
    p.add(key.k2);
    p.complement();
    p.add(key.k3);
    p.substitute(kLockSubstitution);
    // With two fixed reversals plus this one, the combined lock transform reverses the byte order
    // only when k3 is odd.
    if (key.k3 & 1)
        p.reverse();
    else
        p.complement();
    return p.result();
}

// Runs the lock's steps in the exact opposite order, each add replaced by a subtract and each
// substitution by kUnlockSubstitution, with the same k0 and k3 parity choices.
CombinedPass unlockPasses(const LockKey& key) {
    PassBuilder p;
    if (key.k3 & 1)
        p.reverse();
    else
        p.complement();
    p.substitute(kUnlockSubstitution);
    p.subtract(key.k3);
    p.complement();
    p.subtract(key.k2);
    p.reverse();
    p.subtract(key.k1);
    if (key.k0 & 1)
        p.complement();
    else
        p.substitute(kUnlockSubstitution);
    p.subtract(key.k0);
    p.reverse();
    return p.result();
}

constexpr int kSteps = 10;
// Below this a second thread costs more than it saves.
constexpr std::size_t kParallelUnits = 1u << 20;

// Splits [begin, end) between this thread and one helper; the halves touch
// disjoint bytes.
template <typename F>
void splitInTwo(std::size_t begin, std::size_t end, F work) {
    // middle rounds down; e.g. [10, 21) splits into [10, 15) for this thread and [15, 21) for the
    // helper.
    const std::size_t middle = begin + (end - begin) / 2;
    std::thread helper;
    if (end - begin >= kParallelUnits) {
        try {
            // If the thread cannot start, std::system_error is caught and this thread does the
            // whole range alone.
            helper = std::thread(work, middle, end);
        } catch (const std::system_error&) {
        }
    }
    work(begin, helper.joinable() ? middle : end);
    if (helper.joinable())
        helper.join();
}

void applyCombined(std::span<std::uint8_t> buf, const CombinedPass& pass, LockProgress* progress) {
    if (progress)
        progress->started();
    const ByteTable& t = pass.table;
    const ByteMapper& mapper = bestByteMapper();
    std::uint8_t* data = buf.data();
    const std::size_t n = buf.size();
    // With a reversal the work is the swapped pairs of the first half (plus a
    // middle byte for odd n); split whichever range into ten equal steps.
    const std::size_t units = pass.reversed ? n / 2 : n;
    for (int step = 0; step < kSteps; ++step) {
        // Multiplying before dividing spreads units evenly; e.g. 25 units give steps of 2 or 3
        // that together cover [0, 25) with no gap.
        const std::size_t begin = units * step / kSteps;
        const std::size_t end = units * (step + 1) / kSteps;
        if (pass.reversed) {
            splitInTwo(begin, end,
                       [&](std::size_t b, std::size_t e) { mapper.mapSwap(data, n, t, b, e); });
            // The middle byte of an odd length pairs with itself, so mapSwap never touches it and
            // it is mapped once here.
            if (step == kSteps - 1 && (n & 1))
                data[n / 2] = t[data[n / 2]];
        } else {
            splitInTwo(begin, end,
                       [&](std::size_t b, std::size_t e) { mapper.map(data + b, e - b, t); });
        }
        if (progress)
            progress->advanced((step + 1) * 10);
    }
}

}  // namespace

LockKey makeLockKey(std::uint8_t firstByte, std::uint64_t size, const std::tm& localTime) {
    LockKey key;
    key.k0 = firstByte;
    key.k1 = static_cast<std::uint8_t>(localTime.tm_min);
    key.k2 = static_cast<std::uint8_t>(localTime.tm_sec % 60);  // a leap second reads 60
    key.k3 = static_cast<std::uint8_t>(size & 0xFF);
    return key;
}

CombinedTransform lockTransformOf(const LockKey& key) {
    return lockPasses(key);
}

CombinedTransform unlockTransformOf(const LockKey& key) {
    return unlockPasses(key);
}

void transformPiece(std::span<std::uint8_t> piece, const CombinedTransform& transform) {
    const ByteMapper& mapper = bestByteMapper();
    const std::size_t n = piece.size();
    if (!transform.reversed) {
        mapper.map(piece.data(), n, transform.table);
        return;
    }
    // Mapping the swapped pairs over the whole piece also reverses it; e.g. a 5-byte piece swaps
    // (0, 4) and (1, 3) and maps byte 2 in place.
    mapper.mapSwap(piece.data(), n, transform.table, 0, n / 2);
    if (n & 1)
        piece[n / 2] = transform.table[piece[n / 2]];
}

LockKey makeLockKey(std::span<const std::uint8_t> buffer, const std::tm& localTime) {
    LockKey key;
    // An empty buffer gives k0 = 0; k3 keeps only the length's low byte, e.g. 300 bytes give 44.
    key.k0 = buffer.empty() ? 0 : buffer[0];
    key.k1 = static_cast<std::uint8_t>(localTime.tm_min);
    key.k2 = static_cast<std::uint8_t>(localTime.tm_sec % 60);  // a leap second reads 60
    key.k3 = static_cast<std::uint8_t>(buffer.size() & 0xFF);
    return key;
}

void lockTransform(std::span<std::uint8_t> buffer, const LockKey& key, LockProgress* progress) {
    applyCombined(buffer, lockPasses(key), progress);
}

void unlockTransform(std::span<std::uint8_t> buffer, const LockKey& key, LockProgress* progress) {
    applyCombined(buffer, unlockPasses(key), progress);
}

}  // namespace zant
