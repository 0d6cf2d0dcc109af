// AVX2 inverse DCT of the exact mode, byte for byte equal to the plain one in
// idct_exact.cpp. As the fast mode's AVX2 transform, the row pass takes two
// rows at a time, one a 128-bit lane, and multiplies input pairs by constant
// pairs along the row, so no transpose is needed; the column pass then has
// one column a 32-bit lane. Every block takes the whole transform: the tests
// for blocks of only their first row cost more in mispredictions than they
// saved. The single-coefficient transform is worked without a branch on
// where the coefficient sits, for the same reason.
#include <immintrin.h>

#include "mpeg/video/dsp.h"
#include "mpeg/video/idct_exact.h"
#include "mpeg/video/x86/pairs_avx2.h"

namespace quon {

namespace {

using namespace exact_idct;

// Row pass of rows 2p and 2p + 1: lane j of the even sums is even term j, of
// the odd sums odd term 2j + 1 (the terms of Transform8); outputs j and 7 - j
// are their sum and difference, rounded, shifted and packed to 16 bits with
// saturation (the caller sends blocks with values beyond kColumnPassLimit the
// plain way). A row of only its DC gives 8 times it, saturated.
//
// Without DcRows a DC alone weighs kC4: (16384 c - c + kRowBias) >> kRowShift
// is 8 c all the same for c from -1023 to 1024, and gives at least
// kLoneDcLimit in magnitude beyond, which the caller sends the plain way. Only rows 0 and 1,
// where an intra DC sits, pay for the test of their other coefficients.
template <bool DcRows>
inline __m256i RowPair(const __m256i r) {
    __m256i dcWeights = LaneConstants(kC4, kC4, kC4, -kC4, kC4, -kC4, kC4, kC4);
    if constexpr (DcRows) {
        // A row whose coefficients 1-7 are all 0 gives 8 times its DC: its DC
        // weighs 16384 instead of kC4 = 16383.
        const __m256i ac = _mm256_blend_epi16(r, _mm256_setzero_si256(), 0x01);
        const __m256i zeroHalves = _mm256_cmpeq_epi64(ac, _mm256_setzero_si256());
        const __m256i dcOnly = _mm256_and_si256(zeroHalves, _mm256_shuffle_epi32(zeroHalves, 0x4E));
        dcWeights = _mm256_add_epi32(dcWeights, _mm256_srli_epi32(dcOnly, 31));
    }
    const __m256i even = _mm256_add_epi32(
        _mm256_madd_epi16(PairOf(r, 0, 4), dcWeights),
        _mm256_madd_epi16(PairOf(r, 2, 6), LaneConstants(kC2, kC6, kC6, -kC2, -kC6, kC2, -kC2, -kC6)));
    const __m256i odd = _mm256_add_epi32(
        _mm256_madd_epi16(PairOf(r, 1, 5), LaneConstants(kC1, kC5, kC3, -kC1, kC5, kC7, kC7, kC3)),
        _mm256_madd_epi16(PairOf(r, 3, 7), LaneConstants(kC3, kC7, -kC7, -kC5, -kC1, kC3, -kC5, -kC1)));
    const __m256i biased = _mm256_add_epi32(even, _mm256_set1_epi32(kRowBias));
    const __m256i sum = _mm256_srai_epi32(_mm256_add_epi32(biased, odd), kRowShift);
    const __m256i difference = _mm256_srai_epi32(_mm256_sub_epi32(biased, odd), kRowShift);
    // Outputs 0-3, then 7-6-5-4 in each half; the differences reversed.
    return _mm256_shuffle_epi8(_mm256_packs_epi32(sum, difference),
                               _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 14, 15, 12, 13, 10, 11, 8, 9, 0, 1, 2,
                                                3, 4, 5, 6, 7, 14, 15, 12, 13, 10, 11, 8, 9));
}

// The smallest magnitude of a lone DC that kC4 takes wrong (c below -1023 or
// above 1024, ever further from 0); the ones of up to 1023 give 8 c, at most
// 8184, and may take the cheap way.
constexpr int16_t kLoneDcLimit = 8191;
static_assert((-1024 * kC4 + kRowBias) >> kRowShift == -kLoneDcLimit &&
              (1025 * kC4 + kRowBias) >> kRowShift > kLoneDcLimit &&
              (1023 * kC4 + kRowBias) >> kRowShift == 8 * 1023 &&
              (-1023 * kC4 + kRowBias) >> kRowShift == -8 * 1023 && kLoneDcLimit < kColumnPassLimit);

// Rows j and k of the column pass from their 32-bit sums, the bias already
// in; every value fits 16 bits after the shift.
inline void StoreRows(int16_t* block, int j, int k, __m256i rowJ, __m256i rowK) {
    const __m256i packed = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(_mm256_srai_epi32(rowJ, kColumnShift), _mm256_srai_epi32(rowK, kColumnShift)),
        0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * j), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), _mm256_extracti128_si256(packed, 1));
}

// Column pass over the row pass's pairs (0, 1), (2, 3), (4, 5), (6, 7); with
// row values up to kColumnPassLimit every sum fits 32 bits.
void Columns(int16_t* block, const __m256i* rows) {
    __m256i p04, p15, p26, p37;
    ColumnPairs(rows[0], rows[2], &p04, &p15);
    ColumnPairs(rows[1], rows[3], &p26, &p37);
    const __m256i bias = _mm256_set1_epi32(static_cast<int32_t>(kColumnBias));
    const __m256i a0 = _mm256_add_epi32(_mm256_madd_epi16(p04, Constants(kC4, kC4)), bias);
    const __m256i a1 = _mm256_add_epi32(_mm256_madd_epi16(p04, Constants(kC4, -kC4)), bias);
    const __m256i t3 = _mm256_madd_epi16(p26, Constants(kC2, kC6));
    const __m256i t2 = _mm256_madd_epi16(p26, Constants(kC6, -kC2));
    const __m256i o1 = _mm256_add_epi32(_mm256_madd_epi16(p15, Constants(kC1, kC5)),
                                        _mm256_madd_epi16(p37, Constants(kC3, kC7)));
    const __m256i o3 = _mm256_add_epi32(_mm256_madd_epi16(p15, Constants(kC3, -kC1)),
                                        _mm256_madd_epi16(p37, Constants(-kC7, -kC5)));
    const __m256i o5 = _mm256_add_epi32(_mm256_madd_epi16(p15, Constants(kC5, kC7)),
                                        _mm256_madd_epi16(p37, Constants(-kC1, kC3)));
    const __m256i o7 = _mm256_add_epi32(_mm256_madd_epi16(p15, Constants(kC7, kC3)),
                                        _mm256_madd_epi16(p37, Constants(-kC5, -kC1)));
    const __m256i e0 = _mm256_add_epi32(a0, t3), e3 = _mm256_sub_epi32(a0, t3);
    const __m256i e1 = _mm256_add_epi32(a1, t2), e2 = _mm256_sub_epi32(a1, t2);
    StoreRows(block, 0, 7, _mm256_add_epi32(e0, o1), _mm256_sub_epi32(e0, o1));
    StoreRows(block, 1, 6, _mm256_add_epi32(e1, o3), _mm256_sub_epi32(e1, o3));
    StoreRows(block, 2, 5, _mm256_add_epi32(e2, o5), _mm256_sub_epi32(e2, o5));
    StoreRows(block, 3, 4, _mm256_add_epi32(e3, o7), _mm256_sub_epi32(e3, o7));
}

// 32-bit sums of the row pass stay within 32 bits for 12-bit coefficients
// and a DC of up to 16 bits (an intra DC is not saturated).
static_assert(int64_t{32768} * (kC4 + 1) + int64_t{2048} * (kWeightSum - kC4) + kRowBias <
              (int64_t{1} << 31));

void InverseDctExactAvx2(int16_t* block) {
    auto load = [block](int k) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + k)); };
    const __m256i rows[4] = {RowPair<true>(load(0)), RowPair<false>(load(16)), RowPair<false>(load(32)),
                             RowPair<false>(load(48))};
    const __m256i largestFirst = _mm256_abs_epi16(rows[0]);
    const __m256i largestOther = _mm256_max_epu16(
        _mm256_abs_epi16(rows[1]), _mm256_max_epu16(_mm256_abs_epi16(rows[2]), _mm256_abs_epi16(rows[3])));
    // Row values beyond kColumnPassLimit (saturated ones among them) would
    // overflow the 32-bit column pass, and in rows 2-7 values from
    // kLoneDcLimit on may be a lone DC beyond 1023 taken through kC4: those
    // blocks, which only extreme coefficients give, go the plain way.
    const __m256i beyond =
        _mm256_or_si256(_mm256_subs_epu16(largestFirst, _mm256_set1_epi16(kColumnPassLimit)),
                        _mm256_subs_epu16(largestOther, _mm256_set1_epi16(kLoneDcLimit - 1)));
    if (!_mm256_testz_si256(beyond, beyond)) [[unlikely]] {
        InverseDctExact(block);
        return;
    }
    Columns(block, rows);
}

// Two output rows from the row pass's pairs and their column weights.
inline __m256i OutputRows(__m256i pairs, int32_t first, int32_t second) {
    const __m256i a = _mm256_srai_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi32(first)), kColumnShift);
    const __m256i b = _mm256_srai_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi32(second)), kColumnShift);
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

// A coefficient beyond 12 bits, which only an intra DC can be, goes the
// plain way: the row values of the others fit 16 bits.
void InverseDctExactSingleAvx2(int16_t* block, int n) {
    n &= 63;
    const int32_t c = block[n];
    if (static_cast<uint32_t>(c + 2048) > 4095) [[unlikely]] {
        InverseDctExactSingle(block, n);
        return;
    }
    const CImpulsePairs& pairs = kImpulsePairs.at[n];
    const __m256i coefficient = _mm256_set1_epi32(PairOf16(c, 1));
    const __m256i row = _mm256_srai_epi32(
        _mm256_madd_epi16(coefficient, _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs.row))),
        kRowShift);
    // (r, 16) pairs: every row value of such a coefficient fits 16 bits.
    const __m256i rowPairs =
        _mm256_or_si256(_mm256_and_si256(row, _mm256_set1_epi32(0xFFFF)), _mm256_set1_epi32(16 << 16));
    for (int y = 0; y < 8; y += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * y),
                            OutputRows(rowPairs, pairs.column[y], pairs.column[y + 1]));
}

}  // namespace

void InitExactVideoDspAvx2(CVideoDsp* dsp) {
    dsp->inverseDct = InverseDctExactAvx2;
    dsp->inverseDctSingle = InverseDctExactSingleAvx2;
}

}  // namespace quon
