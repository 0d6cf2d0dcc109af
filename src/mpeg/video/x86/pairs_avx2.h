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

}  // namespace
}  // namespace quon
