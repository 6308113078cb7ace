/*
 * Implements the two ByteMapper loops in a plain form and, on x86-64, in AVX2 and AVX-512 VBMI
 * forms chosen at run time. Each vector form handles whole 32- or 64-byte blocks and hands the
 * leftover tail or pair range to the plain loop, so every form yields the same bytes.
 * availableByteMappers probes the processor and lists the forms from plain to widest, and
 * bestByteMapper keeps the last of them after its first call.
 */
#include "byte_map.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zant {

namespace {

void mapPlain(std::uint8_t* data, std::size_t n, const ByteTable& t) {
    for (std::size_t i = 0; i < n; ++i)
        data[i] = t[data[i]];
}

// Both bytes are read before either is written, so each pair is swapped and mapped exactly once;
// e.g. with n = 5, i = 1 pairs bytes 1 and 3, and the middle byte 2 is left to the caller since
// end <= n / 2 = 2.
void mapSwapPlain(std::uint8_t* data, std::size_t n, const ByteTable& t, std::size_t begin,
                  std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const std::size_t j = n - 1 - i;
        const std::uint8_t a = t[data[i]];
        data[i] = t[data[j]];
        data[j] = a;
    }
}

#if defined(__x86_64__)

// AVX-512 VBMI: two 128-entry permutes and a blend on the top bit map 64
// bytes at once.
#define ZANT_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct VbmiTable {
    __m512i t0, t1, t2, t3;
};

ZANT_VBMI inline VbmiTable loadVbmi(const ByteTable& t) {
    return {_mm512_loadu_si512(t.data()), _mm512_loadu_si512(t.data() + 64),
            _mm512_loadu_si512(t.data() + 128), _mm512_loadu_si512(t.data() + 192)};
}

// Each permute uses only the low 7 bits of an index: t0:t1 hold entries 0 to 127 and t2:t3 entries
// 128 to 255, and the top bit of each input byte picks which result to keep. For byte 0x85 both
// permutes look up index 5, and the set top bit selects entry 133 from the high pair.
ZANT_VBMI inline __m512i lookupVbmi(const VbmiTable& t, __m512i x) {
    const __m512i low = _mm512_permutex2var_epi8(t.t0, x, t.t1);
    const __m512i high = _mm512_permutex2var_epi8(t.t2, x, t.t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

ZANT_VBMI void mapVbmi(std::uint8_t* data, std::size_t n, const ByteTable& t) {
    const VbmiTable vt = loadVbmi(t);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(data + i, lookupVbmi(vt, _mm512_loadu_si512(data + i)));
    mapPlain(data + i, n - i, t);
}

ZANT_VBMI void mapSwapVbmi(std::uint8_t* data, std::size_t n, const ByteTable& t, std::size_t begin,
                           std::size_t end) {
    const VbmiTable vt = loadVbmi(t);
    // _mm512_set_epi8 takes bytes from the highest down, so byte k of this vector holds 63 - k and
    // the permute reverses a 64-byte block.
    const __m512i reverse = _mm512_set_epi8(
        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
        25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
        48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63);
    std::size_t i = begin;
    // Front block [i, i+64) pairs with back block [n-64-i, n-i); with
    // end <= n/2 the two never overlap.
    for (; i + 64 <= end; i += 64) {
        std::uint8_t* front = data + i;
        std::uint8_t* back = data + n - 64 - i;
        const __m512i a = _mm512_loadu_si512(front);
        const __m512i b = _mm512_loadu_si512(back);
        // The back block, mapped and reversed, lands in the front and vice versa: front byte i + k
        // receives the mapped byte n - 1 - i - k, exactly as mapSwapPlain would.
        _mm512_storeu_si512(
            front, _mm512_maskz_permutexvar_epi8(~__mmask64(0), reverse, lookupVbmi(vt, b)));
        _mm512_storeu_si512(
            back, _mm512_maskz_permutexvar_epi8(~__mmask64(0), reverse, lookupVbmi(vt, a)));
    }
    // The plain loop finishes the pairs left when fewer than 64 remain before end.
    mapSwapPlain(data, n, t, i, end);
}

// AVX2: sixteen 16-entry shuffles, each kept where the high nibble matches.
#define ZANT_AVX2 __attribute__((target("avx2")))

struct Avx2Table {
    __m256i rows[16];
};

ZANT_AVX2 inline Avx2Table loadAvx2(const ByteTable& t) {
    Avx2Table out;
    for (int h = 0; h < 16; ++h)
        out.rows[h] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + 16 * h)));
    return out;
}

ZANT_AVX2 inline __m256i lookupAvx2(const Avx2Table& t, __m256i x) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(x, nibble);
    // There is no 8-bit shift, so the 16-bit shift lets bits of the neighbouring byte in; the mask
    // keeps only each byte's own high nibble.
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    __m256i result = _mm256_setzero_si256();
    // Row h holds entries 16h to 16h + 15 in both lanes; the shuffle looks up the low nibble and
    // the compare mask keeps the result only in bytes whose high nibble is h, so exactly one row
    // contributes per byte. For 0x3A, row 3 entry 10 gives table[58].
    for (int h = 0; h < 16; ++h) {
        const __m256i hit = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(h)));
        result =
            _mm256_or_si256(result, _mm256_and_si256(_mm256_shuffle_epi8(t.rows[h], low), hit));
    }
    return result;
}

ZANT_AVX2 inline __m256i reverseAvx2(__m256i x) {
    const __m256i inLane = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                            15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // The shuffle reverses each 16-byte lane, and permute2x128 with 0x01 then swaps the two lanes,
    // giving the full 32-byte reversal.
    return _mm256_permute2x128_si256(_mm256_shuffle_epi8(x, inLane), x, 0x01);
}

ZANT_AVX2 void mapAvx2(std::uint8_t* data, std::size_t n, const ByteTable& t) {
    const Avx2Table vt = loadAvx2(t);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        auto* p = reinterpret_cast<__m256i*>(data + i);
        _mm256_storeu_si256(p, lookupAvx2(vt, _mm256_loadu_si256(p)));
    }
    mapPlain(data + i, n - i, t);
}

ZANT_AVX2 void mapSwapAvx2(std::uint8_t* data, std::size_t n, const ByteTable& t, std::size_t begin,
                           std::size_t end) {
    const Avx2Table vt = loadAvx2(t);
    std::size_t i = begin;
    // The same pairing as the VBMI loop with 32-byte blocks: the front block at i mirrors the back
    // block that ends at n - i.
    for (; i + 32 <= end; i += 32) {
        auto* front = reinterpret_cast<__m256i*>(data + i);
        auto* back = reinterpret_cast<__m256i*>(data + n - 32 - i);
        const __m256i a = _mm256_loadu_si256(front);
        const __m256i b = _mm256_loadu_si256(back);
        _mm256_storeu_si256(front, reverseAvx2(lookupAvx2(vt, b)));
        _mm256_storeu_si256(back, reverseAvx2(lookupAvx2(vt, a)));
    }
    mapSwapPlain(data, n, t, i, end);
}

#endif

}  // namespace

std::vector<ByteMapper> availableByteMappers() {
    std::vector<ByteMapper> mappers{{"plain", mapPlain, mapSwapPlain}};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        mappers.push_back({"avx2", mapAvx2, mapSwapAvx2});
    // Both features are tested because lookupVbmi uses VBMI byte permutes together with BW byte
    // masks and blends.
    if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw"))
        mappers.push_back({"avx512vbmi", mapVbmi, mapSwapVbmi});
#endif
    return mappers;
}

const ByteMapper& bestByteMapper() {
    // The list is filled from plain to widest, so its last entry is the fastest form this
    // processor runs; the static copy is made on the first call and kept for the program's life.
    static const ByteMapper best = availableByteMappers().back();
    return best;
}

}  // namespace zant
