// Two rows of eight samples in one register, as the SSE4.1 block predictions
// of both modes move them, and the truncating average of samples. Included
// only by files built with SSE4.1 enabled.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace quon {

// Internal linkage on purpose, as in transpose.h: each includer has its own ISA flags.
namespace {

// The high half through an integer store: _mm_storeh_pd would store a double
// at an address a row stride need not align.
inline void StoreRows(uint8_t* p, int32_t stride, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + stride), _mm_unpackhi_epi64(v, v));
}

// ClampPixel(residual + prediction) of two rows: the saturating 16-bit sums
// stay on the right side of 0 and 255, so the unsigned pack clamps them.
inline __m128i AddResidualRows(__m128i prediction, const int16_t* residual) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8));
    const __m128i p0 = _mm_cvtepu8_epi16(prediction);
    const __m128i p1 = _mm_cvtepu8_epi16(_mm_srli_si128(prediction, 8));
    return _mm_packus_epi16(_mm_adds_epi16(p0, r0), _mm_adds_epi16(p1, r1));
}

// (x + y) >> 1 of each sample: pavgb rounds up, and taking back the odd
// sums' half truncates instead.
inline __m128i AverageTruncated(__m128i x, __m128i y) {
    return _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(_mm_xor_si128(x, y), _mm_set1_epi8(1)));
}

}  // namespace
}  // namespace quon
