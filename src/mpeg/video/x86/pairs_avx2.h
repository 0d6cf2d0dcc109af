// Helpers of the AVX2 inverse DCTs of both modes, whose passes multiply
// interleaved input pairs by constant pairs (vpmaddwd). Included only by files
// built with AVX2 enabled.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace quon {

// Internal linkage on purpose, as in transpose.h: each includer has its own ISA flags.
namespace {

// The pair (first, second) of 16-bit constants in every 32-bit lane.
// vpmaddwd keeps each product and the pair's sum in 32-bit wrapping
// arithmetic, as the plain transforms do, so the results match them bit for bit.
inline __m256i Constants(int32_t first, int32_t second) {
    return _mm256_set1_epi32(static_cast<int32_t>(
        static_cast<uint16_t>(first) | (static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16)));
}

// Lanes 0-3 of a and b interleaved in the low half, lanes 4-7 in the high half.
inline __m256i Interleave(__m128i a, __m128i b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b),
                                   1);
}

// The pair (first, second) of 16-bit constants in 32-bit lane j (0-3) of each half.
inline __m256i LaneConstants(int16_t a0, int16_t b0, int16_t a1, int16_t b1, int16_t a2, int16_t b2,
                             int16_t a3, int16_t b3) {
    return _mm256_setr_epi16(a0, b0, a1, b1, a2, b2, a3, b3, a0, b0, a1, b1, a2, b2, a3, b3);
}

// Row inputs a and b as a pair in every 32-bit lane of each half.
inline __m256i PairOf(__m256i rows, int a, int b) {
    const char a0 = static_cast<char>(2 * a), a1 = static_cast<char>(2 * a + 1);
    const char b0 = static_cast<char>(2 * b), b1 = static_cast<char>(2 * b + 1);
    return _mm256_shuffle_epi8(
        rows, _mm256_setr_epi8(a0, a1, b0, b1, a0, a1, b0, b1, a0, a1, b0, b1, a0, a1, b0, b1, a0, a1, b0, b1,
                               a0, a1, b0, b1, a0, a1, b0, b1, a0, a1, b0, b1));
}

// From the row pairs ab (rows a and b, a 128-bit half each) and cd: the
// 16-bit pairs (row a, row c) of columns 0-7 in `ac`, (row b, row d) in `bd`.
inline void ColumnPairs(__m256i ab, __m256i cd, __m256i* ac, __m256i* bd) {
    const __m256i low = _mm256_unpacklo_epi16(ab, cd);
    const __m256i high = _mm256_unpackhi_epi16(ab, cd);
    *ac = _mm256_permute2x128_si256(low, high, 0x20);
    *bd = _mm256_permute2x128_si256(low, high, 0x31);
}

}  // namespace
}  // namespace quon
