// AVX2 inverse DCT, byte for byte equal to the plain one in idct.cpp. The row
// pass takes two rows at a time, one a 128-bit lane, and multiplies input
// pairs by constant pairs along the row, so no transpose is needed; the column
// pass then has one column a 32-bit lane. Every block takes the whole
// transform: tests for empty rows and columns cost more in mispredictions
// than the work they saved.
#include <immintrin.h>

#include "mpeg/video/dsp.h"
#include "mpeg/video/x86/pairs_avx2.h"

namespace quon {

namespace {

// Row pass of rows 2p and 2p + 1. Lane j of `even` is even term j, of `odd`
// odd term 2j + 1; outputs j and 7 - j are their sum and difference, shifted
// by 12 and kept to their low 16 bits (the 16-bit wrap of the plain pass).
inline __m256i RowPair(const int16_t* rows) {
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows));
    __m256i even = _mm256_add_epi32(
        _mm256_madd_epi16(PairOf(r, 0, 4), LaneConstants(8192, 8192, 8192, -8192, 8192, -8192, 8192, 8192)),
        _mm256_madd_epi16(PairOf(r, 2, 6),
                          LaneConstants(10703, 4433, 4433, -10704, -4433, 10704, -10703, -4433)));
    const __m256i odd = _mm256_add_epi32(
        _mm256_madd_epi16(PairOf(r, 1, 5), LaneConstants(11363, 6437, 9633, -11362, 6437, 2261, 2260, 9633)),
        _mm256_madd_epi16(PairOf(r, 3, 7),
                          LaneConstants(9633, 2260, -2259, -6436, -11362, 9633, -6436, -11363)));
    even = _mm256_add_epi32(even, _mm256_set1_epi32(2048));
    const __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(even, odd), 12);
    const __m256i difference = _mm256_srai_epi32(_mm256_sub_epi32(even, odd), 12);
    // Outputs 0-3 from the sums in order, 4-7 from the differences reversed.
    const __m256i low =
        _mm256_shuffle_epi8(sum, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                                                  1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i high = _mm256_shuffle_epi8(
        difference, _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 12, 13, 8, 9, 4, 5, 0, 1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, 12, 13, 8, 9, 4, 5, 0, 1));
    return _mm256_or_si256(low, high);
}

// Rows j and k of the column pass from their 32-bit sums, the bias already in:
// after the shift by 17 every value fits 16 bits, so the saturating pack is exact.
inline void StoreRows(int16_t* block, int j, int k, __m256i rowJ, __m256i rowK) {
    const __m256i packed = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(_mm256_srai_epi32(rowJ, 17), _mm256_srai_epi32(rowK, 17)), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * j), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), _mm256_extracti128_si256(packed, 1));
}

inline void Butterfly(int16_t* block, __m256i e0, __m256i e1, __m256i e2, __m256i e3, __m256i o1, __m256i o3,
                      __m256i o5, __m256i o7) {
    StoreRows(block, 0, 7, _mm256_add_epi32(e0, o1), _mm256_sub_epi32(e0, o1));
    StoreRows(block, 1, 6, _mm256_add_epi32(e1, o3), _mm256_sub_epi32(e1, o3));
    StoreRows(block, 2, 5, _mm256_add_epi32(e2, o5), _mm256_sub_epi32(e2, o5));
    StoreRows(block, 3, 4, _mm256_add_epi32(e3, o7), _mm256_sub_epi32(e3, o7));
}

// Column pass over the row pass's pairs (0, 1), (2, 3), (4, 5), (6, 7).
void Columns(int16_t* block, const __m256i* rows) {
    __m256i p04, p15, p26, p37;
    ColumnPairs(rows[0], rows[2], &p04, &p15);
    ColumnPairs(rows[1], rows[3], &p26, &p37);
    const __m256i bias = _mm256_set1_epi32(65536);
    const __m256i a0 = _mm256_add_epi32(_mm256_madd_epi16(p04, Constants(8192, 8192)), bias);
    const __m256i a1 = _mm256_add_epi32(_mm256_madd_epi16(p04, Constants(8192, -8192)), bias);
    const __m256i t3 = _mm256_madd_epi16(p26, Constants(10703, 4433));
    const __m256i t2 = _mm256_madd_epi16(p26, Constants(4433, -10704));
    const __m256i o1 = _mm256_add_epi32(_mm256_madd_epi16(p15, Constants(11363, 6437)),
                                        _mm256_madd_epi16(p37, Constants(9633, 2260)));
    const __m256i o3 = _mm256_add_epi32(_mm256_madd_epi16(p15, Constants(9633, -11362)),
                                        _mm256_madd_epi16(p37, Constants(-2259, -6436)));
    const __m256i o5 = _mm256_add_epi32(_mm256_madd_epi16(p15, Constants(6437, 2261)),
                                        _mm256_madd_epi16(p37, Constants(-11362, 9633)));
    const __m256i o7 = _mm256_add_epi32(_mm256_madd_epi16(p15, Constants(2260, 9633)),
                                        _mm256_madd_epi16(p37, Constants(-6436, -11363)));
    Butterfly(block, _mm256_add_epi32(a0, t3), _mm256_add_epi32(a1, t2), _mm256_sub_epi32(a1, t2),
              _mm256_sub_epi32(a0, t3), o1, o3, o5, o7);
}

void InverseDctAvx2(int16_t* block) {
    const __m256i rows[4] = {RowPair(block), RowPair(block + 16), RowPair(block + 32), RowPair(block + 48)};
    Columns(block, rows);
}

}  // namespace

void InitVideoDspAvx2(CVideoDsp* dsp) {
    dsp->inverseDct = InverseDctAvx2;
}

}  // namespace quon
