// The exact inverse DCT of a block whose rows 1-7 are zero, for the SSE4.1
// and AVX2 versions: the column pass of such a block multiplies each column's
// one value by kC4, so row 0 is transformed once, as a product with the
// weight table, and every row of the result is the same.
#pragma once

#include <immintrin.h>

#include "mpeg/video/idct_exact.h"
#include "mpeg/video/x86/transpose.h"

namespace quon::exact_idct {

// Weights of inputs k and k + 1 in outputs first ... first + 3, as pairs.
template <int K, int First>
inline __m128i WeightPairs() {
    constexpr auto& w = kWeights.w;
    return _mm_set_epi16(static_cast<int16_t>(w[K + 1][First + 3]), static_cast<int16_t>(w[K][First + 3]),
                         static_cast<int16_t>(w[K + 1][First + 2]), static_cast<int16_t>(w[K][First + 2]),
                         static_cast<int16_t>(w[K + 1][First + 1]), static_cast<int16_t>(w[K][First + 1]),
                         static_cast<int16_t>(w[K + 1][First]), static_cast<int16_t>(w[K][First]));
}

// Row 0's outputs first ... first + 3 of the row pass, unscaled.
template <int First>
inline __m128i FirstRowSums(__m128i row) {
    const __m128i s01 = _mm_madd_epi16(_mm_shuffle_epi32(row, 0x00), WeightPairs<0, First>());
    const __m128i s23 = _mm_madd_epi16(_mm_shuffle_epi32(row, 0x55), WeightPairs<2, First>());
    const __m128i s45 = _mm_madd_epi16(_mm_shuffle_epi32(row, 0xAA), WeightPairs<4, First>());
    const __m128i s67 = _mm_madd_epi16(_mm_shuffle_epi32(row, 0xFF), WeightPairs<6, First>());
    return _mm_add_epi32(_mm_add_epi32(s01, s23), _mm_add_epi32(s45, s67));
}

inline __m128i FirstRowColumn(__m128i r) {
    const __m128i x = _mm_add_epi32(_mm_mullo_epi32(r, _mm_set1_epi32(kC4)),
                                    _mm_set1_epi32(static_cast<int32_t>(kColumnBias)));
    return _mm_srai_epi32(x, kColumnShift);
}

// Whether rows 1-7 of a block are zero, from its transposed rows (lane r of
// transposed[k] is coefficient k of row r) and the OR of transposed[1-7].
inline bool OnlyFirstRow(const __m128i* transposed, __m128i orOfOthers) {
    return _mm_testz_si128(_mm_or_si128(orOfOthers, transposed[0]),
                           _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
}

// Transforms a block whose rows 1-7 are zero if row 0 keeps 12 bits (so that
// 32 bits hold every product); false, leaving it alone, otherwise.
inline bool InverseDctFirstRow(int16_t* block) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    if (!_mm_testz_si128(_mm_subs_epu16(_mm_abs_epi16(row), _mm_set1_epi16(2048)), _mm_set1_epi16(-1)))
        return false;
    __m128i r[2];
    if (_mm_testz_si128(row, _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0))) {
        // A row of only its DC: 8 times it, as the row pass does.
        r[0] = r[1] = _mm_set1_epi32(block[0] * 8);
    } else {
        const __m128i bias = _mm_set1_epi32(kRowBias);
        r[0] = _mm_srai_epi32(_mm_add_epi32(FirstRowSums<0>(row), bias), kRowShift);
        r[1] = _mm_srai_epi32(_mm_add_epi32(FirstRowSums<4>(row), bias), kRowShift);
    }
    const __m128i out = _mm_packs_epi32(FirstRowColumn(r[0]), FirstRowColumn(r[1]));
    for (int k = 0; k < 8; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), out);
    return true;
}

// A block read for the row pass of the SIMD versions: its rows transposed
// (lane r of v[k] is coefficient k of row r), which rows hold only their DC
// and 8 times each DC, saturated, which is what the row pass gives those.
struct CTransposedBlock {
    __m128i v[8];
    __m128i dcOnly;
    __m128i dc;
};

// Reads `block` into `t`; false when the block had rows 1-7 zero and was
// transformed whole already (InverseDctFirstRow).
inline bool ReadTransposed(int16_t* block, CTransposedBlock* t) {
    for (int r = 0; r < 8; ++r)
        t->v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    Transpose(t->v);
    __m128i ac = t->v[1];
    for (int k = 2; k < 8; ++k)
        ac = _mm_or_si128(ac, t->v[k]);
    if (OnlyFirstRow(t->v, ac) && InverseDctFirstRow(block))
        return false;
    t->dcOnly = _mm_cmpeq_epi16(ac, _mm_setzero_si128());
    __m128i dc = _mm_adds_epi16(t->v[0], t->v[0]);
    dc = _mm_adds_epi16(dc, dc);
    t->dc = _mm_adds_epi16(dc, dc);
    return true;
}

}  // namespace quon::exact_idct
