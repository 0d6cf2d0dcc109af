// AVX2 inverse DCT of the exact mode, byte for byte equal to the plain one in
// idct_exact.cpp: both halves of eight lanes go through one 256-bit
// multiply-add.
#include <immintrin.h>

#include "mpeg/video/dsp.h"
#include "mpeg/video/idct_exact.h"
#include "mpeg/video/x86/exact_first_row.h"
#include "mpeg/video/x86/pairs_avx2.h"
#include "mpeg/video/x86/transpose.h"

namespace quon {

namespace {

using namespace exact_idct;

// (x + bias) >> Shift, packed to 16 bits with saturation.
template <int Shift>
inline __m128i Descale(__m256i x, __m256i bias) {
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(x, bias), Shift);
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The constants of the plain transform; vpmaddwd adds two products without
// overflow and, for inputs below 2^31 / kWeightSum, every sum fits 32 bits.
template <int Shift>
inline void Transform(const __m128i* c, __m128i* out, __m256i bias) {
    const __m256i p04 = Interleave(c[0], c[4]);
    const __m256i p26 = Interleave(c[2], c[6]);
    const __m256i p13 = Interleave(c[1], c[3]);
    const __m256i p57 = Interleave(c[5], c[7]);
    const __m256i a0 = _mm256_madd_epi16(p04, Constants(kC4, kC4));
    const __m256i a1 = _mm256_madd_epi16(p04, Constants(kC4, -kC4));
    const __m256i t3 = _mm256_madd_epi16(p26, Constants(kC2, kC6));
    const __m256i t2 = _mm256_madd_epi16(p26, Constants(kC6, -kC2));
    const __m256i e0 = _mm256_add_epi32(a0, t3), e3 = _mm256_sub_epi32(a0, t3);
    const __m256i e1 = _mm256_add_epi32(a1, t2), e2 = _mm256_sub_epi32(a1, t2);
    const __m256i o1 = _mm256_add_epi32(_mm256_madd_epi16(p13, Constants(kC1, kC3)),
                                        _mm256_madd_epi16(p57, Constants(kC5, kC7)));
    const __m256i o3 = _mm256_add_epi32(_mm256_madd_epi16(p13, Constants(kC3, -kC7)),
                                        _mm256_madd_epi16(p57, Constants(-kC1, -kC5)));
    const __m256i o5 = _mm256_add_epi32(_mm256_madd_epi16(p13, Constants(kC5, -kC1)),
                                        _mm256_madd_epi16(p57, Constants(kC7, kC3)));
    const __m256i o7 = _mm256_add_epi32(_mm256_madd_epi16(p13, Constants(kC7, -kC5)),
                                        _mm256_madd_epi16(p57, Constants(kC3, -kC1)));
    out[0] = Descale<Shift>(_mm256_add_epi32(e0, o1), bias);
    out[7] = Descale<Shift>(_mm256_sub_epi32(e0, o1), bias);
    out[1] = Descale<Shift>(_mm256_add_epi32(e1, o3), bias);
    out[6] = Descale<Shift>(_mm256_sub_epi32(e1, o3), bias);
    out[2] = Descale<Shift>(_mm256_add_epi32(e2, o5), bias);
    out[5] = Descale<Shift>(_mm256_sub_epi32(e2, o5), bias);
    out[3] = Descale<Shift>(_mm256_add_epi32(e3, o7), bias);
    out[4] = Descale<Shift>(_mm256_sub_epi32(e3, o7), bias);
}

void InverseDctExactAvx2(int16_t* block) {
    CTransposedBlock t;
    if (!ReadTransposed(block, &t))
        return;
    __m128i* const v = t.v;
    const __m128i dcOnly = t.dcOnly;
    const __m128i dc = t.dc;
    __m128i rows[8];
    Transform<kRowShift>(v, rows, _mm256_set1_epi32(kRowBias));
    __m128i largest = _mm_setzero_si128();
    for (int j = 0; j < 8; ++j) {
        rows[j] = _mm_blendv_epi8(rows[j], dc, dcOnly);
        largest = _mm_max_epu16(largest, _mm_abs_epi16(rows[j]));
    }
    // Row values beyond kColumnPassLimit (saturated ones among them) would
    // overflow the 32-bit column pass: those blocks go the plain way.
    if (!_mm_testz_si128(_mm_subs_epu16(largest, _mm_set1_epi16(kColumnPassLimit)), _mm_set1_epi16(-1))) {
        InverseDctExact(block);
        return;
    }
    Transpose(rows);
    Transform<kColumnShift>(rows, v, _mm256_set1_epi32(static_cast<int32_t>(kColumnBias)));
    for (int r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), v[r]);
}

}  // namespace

void InitExactVideoDspAvx2(CVideoDsp* dsp) {
    dsp->inverseDct = InverseDctExactAvx2;
}

}  // namespace quon
