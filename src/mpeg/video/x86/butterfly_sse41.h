// The even/odd butterfly of an 8-point inverse DCT on eight lanes at once,
// shared by the SSE4.1 transforms of both modes, which differ only in their
// constants. Included only by files built with SSE4.1 enabled.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace quon {

// The twelve constant pairs of a butterfly: pmaddwd multiplies the inputs
// (c[a], c[b]) of a pair of rows by (first, second) and adds the products.
struct CButterflyPairs {
    // Inputs 0/4: the even sums' two halves.
    int32_t k04a[2], k04b[2];
    // Inputs 2/6: t3 and t2.
    int32_t k26a[2], k26b[2];
    // Inputs 1/3 and 5/7 of the odd parts o1, o3, o5, o7.
    int32_t k13o1[2], k57o1[2];
    int32_t k13o3[2], k57o3[2];
    int32_t k13o5[2], k57o5[2];
    int32_t k13o7[2], k57o7[2];
};

// Internal linkage on purpose, as in transpose.h: each includer has its own ISA flags.
namespace {

// (first, second) in each 32-bit lane; both fit 16 bits.
inline __m128i Pair(int32_t first, int32_t second) {
    return _mm_set_epi16(static_cast<int16_t>(second), static_cast<int16_t>(first),
                         static_cast<int16_t>(second), static_cast<int16_t>(first),
                         static_cast<int16_t>(second), static_cast<int16_t>(first),
                         static_cast<int16_t>(second), static_cast<int16_t>(first));
}

inline __m128i Pair(const int32_t (&k)[2]) {
    return Pair(k[0], k[1]);
}

// The one-dimensional transform of c[0] ... c[7] lane by lane: out[j][0] for
// lanes 0-3, out[j][1] for lanes 4-7, undescaled 32-bit sums. pmaddwd keeps
// each product and the pair's sum in 32-bit wrapping arithmetic, as the
// plain transforms do. K is a template argument so that the constants are
// built at compile time.
template <CButterflyPairs K>
inline void Butterfly(const __m128i* c, __m128i out[8][2]) {
    const __m128i k04a = Pair(K.k04a), k04b = Pair(K.k04b);
    const __m128i k26a = Pair(K.k26a), k26b = Pair(K.k26b);
    const __m128i k13o1 = Pair(K.k13o1), k57o1 = Pair(K.k57o1);
    const __m128i k13o3 = Pair(K.k13o3), k57o3 = Pair(K.k57o3);
    const __m128i k13o5 = Pair(K.k13o5), k57o5 = Pair(K.k57o5);
    const __m128i k13o7 = Pair(K.k13o7), k57o7 = Pair(K.k57o7);
    for (int half = 0; half < 2; ++half) {
        const __m128i p04 = half == 0 ? _mm_unpacklo_epi16(c[0], c[4]) : _mm_unpackhi_epi16(c[0], c[4]);
        const __m128i p26 = half == 0 ? _mm_unpacklo_epi16(c[2], c[6]) : _mm_unpackhi_epi16(c[2], c[6]);
        const __m128i p13 = half == 0 ? _mm_unpacklo_epi16(c[1], c[3]) : _mm_unpackhi_epi16(c[1], c[3]);
        const __m128i p57 = half == 0 ? _mm_unpacklo_epi16(c[5], c[7]) : _mm_unpackhi_epi16(c[5], c[7]);
        const __m128i a0 = _mm_madd_epi16(p04, k04a);
        const __m128i a1 = _mm_madd_epi16(p04, k04b);
        const __m128i t3 = _mm_madd_epi16(p26, k26a);
        const __m128i t2 = _mm_madd_epi16(p26, k26b);
        const __m128i e0 = _mm_add_epi32(a0, t3), e3 = _mm_sub_epi32(a0, t3);
        const __m128i e1 = _mm_add_epi32(a1, t2), e2 = _mm_sub_epi32(a1, t2);
        const __m128i o1 = _mm_add_epi32(_mm_madd_epi16(p13, k13o1), _mm_madd_epi16(p57, k57o1));
        const __m128i o3 = _mm_add_epi32(_mm_madd_epi16(p13, k13o3), _mm_madd_epi16(p57, k57o3));
        const __m128i o5 = _mm_add_epi32(_mm_madd_epi16(p13, k13o5), _mm_madd_epi16(p57, k57o5));
        const __m128i o7 = _mm_add_epi32(_mm_madd_epi16(p13, k13o7), _mm_madd_epi16(p57, k57o7));
        out[0][half] = _mm_add_epi32(e0, o1);
        out[7][half] = _mm_sub_epi32(e0, o1);
        out[1][half] = _mm_add_epi32(e1, o3);
        out[6][half] = _mm_sub_epi32(e1, o3);
        out[2][half] = _mm_add_epi32(e2, o5);
        out[5][half] = _mm_sub_epi32(e2, o5);
        out[3][half] = _mm_add_epi32(e3, o7);
        out[4][half] = _mm_sub_epi32(e3, o7);
    }
}

}  // namespace
}  // namespace quon
