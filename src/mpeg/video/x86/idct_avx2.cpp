// AVX2 inverse DCT, byte for byte equal to the plain one in idct.cpp: both
// halves of eight lanes go through one 256-bit multiply-add.
#include <immintrin.h>

#include "mpeg/video/dsp.h"
#include "mpeg/video/x86/pairs_avx2.h"
#include "mpeg/video/x86/transpose.h"

namespace quon {

namespace {

// x >> Shift as 16 bits, the rounding bias already in x. After a shift by 17
// every 32-bit value fits 16 bits, so the saturating pack is exact; after 12
// the low halves are gathered instead, which keeps the 16-bit wrap.
template <int Shift>
inline __m128i Descale(__m256i x) {
    const __m256i v = _mm256_srai_epi32(x, Shift);
    if constexpr (Shift < 16) {
        const __m256i low = _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9,
                                12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
        return _mm256_castsi256_si128(_mm256_permute4x64_epi64(low, 0x08));
    } else {
        return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
}

// The last stage of both transforms: outputs j and 7 - j are the descaled
// sum and difference of even term j and odd term 2j + 1.
template <int Shift>
inline void Butterfly(__m256i e0, __m256i e1, __m256i e2, __m256i e3, __m256i o1, __m256i o3, __m256i o5,
                      __m256i o7, __m128i* out) {
    out[0] = Descale<Shift>(_mm256_add_epi32(e0, o1));
    out[7] = Descale<Shift>(_mm256_sub_epi32(e0, o1));
    out[1] = Descale<Shift>(_mm256_add_epi32(e1, o3));
    out[6] = Descale<Shift>(_mm256_sub_epi32(e1, o3));
    out[2] = Descale<Shift>(_mm256_add_epi32(e2, o5));
    out[5] = Descale<Shift>(_mm256_sub_epi32(e2, o5));
    out[3] = Descale<Shift>(_mm256_add_epi32(e3, o7));
    out[4] = Descale<Shift>(_mm256_sub_epi32(e3, o7));
}

template <int Shift>
inline void Transform(const __m128i* c, __m128i* out, __m256i bias) {
    const __m256i p04 = Interleave(c[0], c[4]);
    const __m256i p26 = Interleave(c[2], c[6]);
    const __m256i p13 = Interleave(c[1], c[3]);
    const __m256i p57 = Interleave(c[5], c[7]);
    // The rounding bias rides on the even terms, which every output sums.
    const __m256i a0 = _mm256_add_epi32(_mm256_madd_epi16(p04, Constants(8192, 8192)), bias);
    const __m256i a1 = _mm256_add_epi32(_mm256_madd_epi16(p04, Constants(8192, -8192)), bias);
    const __m256i t3 = _mm256_madd_epi16(p26, Constants(10703, 4433));
    const __m256i t2 = _mm256_madd_epi16(p26, Constants(4433, -10704));
    const __m256i e0 = _mm256_add_epi32(a0, t3), e3 = _mm256_sub_epi32(a0, t3);
    const __m256i e1 = _mm256_add_epi32(a1, t2), e2 = _mm256_sub_epi32(a1, t2);
    const __m256i o1 = _mm256_add_epi32(_mm256_madd_epi16(p13, Constants(11363, 9633)),
                                        _mm256_madd_epi16(p57, Constants(6437, 2260)));
    const __m256i o3 = _mm256_add_epi32(_mm256_madd_epi16(p13, Constants(9633, -2259)),
                                        _mm256_madd_epi16(p57, Constants(-11362, -6436)));
    const __m256i o5 = _mm256_add_epi32(_mm256_madd_epi16(p13, Constants(6437, -11362)),
                                        _mm256_madd_epi16(p57, Constants(2261, 9633)));
    const __m256i o7 = _mm256_add_epi32(_mm256_madd_epi16(p13, Constants(2260, -6436)),
                                        _mm256_madd_epi16(p57, Constants(9633, -11363)));
    Butterfly<Shift>(e0, e1, e2, e3, o1, o3, o5, o7, out);
}

// Transform for c[4] ... c[7] all zero: their products vanish, and the rest
// pairs c0 with c2 and c1 with c3, eight multiply-adds instead of twelve. The
// wrapping sums are the same, so the results are too.
template <int Shift>
inline void TransformLow(const __m128i* c, __m128i* out, __m256i bias) {
    const __m256i p02 = Interleave(c[0], c[2]);
    const __m256i p13 = Interleave(c[1], c[3]);
    const __m256i e0 = _mm256_add_epi32(_mm256_madd_epi16(p02, Constants(8192, 10703)), bias);
    const __m256i e1 = _mm256_add_epi32(_mm256_madd_epi16(p02, Constants(8192, 4433)), bias);
    const __m256i e2 = _mm256_add_epi32(_mm256_madd_epi16(p02, Constants(8192, -4433)), bias);
    const __m256i e3 = _mm256_add_epi32(_mm256_madd_epi16(p02, Constants(8192, -10703)), bias);
    const __m256i o1 = _mm256_madd_epi16(p13, Constants(11363, 9633));
    const __m256i o3 = _mm256_madd_epi16(p13, Constants(9633, -2259));
    const __m256i o5 = _mm256_madd_epi16(p13, Constants(6437, -11362));
    const __m256i o7 = _mm256_madd_epi16(p13, Constants(2260, -6436));
    Butterfly<Shift>(e0, e1, e2, e3, o1, o3, o5, o7, out);
}

// Blocks of real content mostly hold low frequencies: columns 4-7 empty make
// the row pass's inputs 4-7 zero, rows 4-7 empty the column pass's.
void InverseDctAvx2(int16_t* block) {
    __m128i v[8];
    for (int r = 0; r < 8; ++r)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    const __m128i high = _mm_or_si128(_mm_or_si128(v[4], v[5]), _mm_or_si128(v[6], v[7]));
    const __m128i all = _mm_or_si128(_mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3])), high);
    const bool lowColumns = _mm_testz_si128(all, _mm_set_epi64x(-1, 0)) != 0;
    const bool lowRows = _mm_testz_si128(high, high) != 0;
    const __m128i below = _mm_or_si128(_mm_or_si128(_mm_or_si128(v[1], v[2]), v[3]), high);
    const bool firstRowOnly = _mm_testz_si128(below, below) != 0;
    // Row pass with one row per lane, then the column pass with one column per lane.
    Transpose(v);
    __m128i rows[8];
    if (lowColumns)
        TransformLow<12>(v, rows, _mm256_set1_epi32(2048));
    else
        Transform<12>(v, rows, _mm256_set1_epi32(2048));
    Transpose(rows);
    if (firstRowOnly) {
        // Every column then holds only its row 0 value r, which the column
        // pass turns into (r * 8192 + 65536) >> 17 = (r + 8) >> 4 in all rows,
        // worked in two parts so that the 16-bit sum cannot wrap.
        const __m128i r = rows[0];
        const __m128i rounded =
            _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(r, _mm_set1_epi16(15)), _mm_set1_epi16(8)), 4);
        const __m128i value = _mm_add_epi16(_mm_srai_epi16(r, 4), rounded);
        for (int k = 0; k < 8; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), value);
        return;
    }
    if (lowRows)
        TransformLow<17>(rows, v, _mm256_set1_epi32(65536));
    else
        Transform<17>(rows, v, _mm256_set1_epi32(65536));
    for (int r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), v[r]);
}

}  // namespace

void InitVideoDspAvx2(CVideoDsp* dsp) {
    dsp->inverseDct = InverseDctAvx2;
}

}  // namespace quon
