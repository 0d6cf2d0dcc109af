// SSE4.1 block predictions, byte for byte equal to the plain ones in dsp.cpp:
// two rows of eight samples a step, the residual added before the row leaves
// the register.
#include <immintrin.h>

#include "mpeg/video/dsp.h"
#include "mpeg/video/x86/rows_sse41.h"

namespace quon {

namespace {

// Reads exactly eight bytes, with no alignment needed, and zeroes the upper half of the register,
// so a block at the right edge of a row touches nothing past its own samples.
inline __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Two rows of eight samples, p and p + stride, in one register.
inline __m128i LoadRows(const uint8_t* p, int32_t stride) {
    return _mm_unpacklo_epi64(Load8(p), Load8(p + stride));
}

// Case and Residual are compile-time, so the row loops hold no branch on either. With Residual
// false the residual pointer is never read and may be null. The half-sample cases read beyond the
// 8x8 area: a ninth column for kHalfRight, a ninth row for kHalfDown, both for the diagonal.
template <int32_t Case, bool Residual>
void PredictSingle(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                   const int16_t* residual) {
    if constexpr (Case == kHalfDown) {
        // Each row is the neighbour of the one above: nine loads for eight rows.
        __m128i above = Load8(src);
        for (int32_t r = 0; r < 8; r += 2, dst += 2 * dstStride, src += 2 * srcStride) {
            const __m128i middle = Load8(src + srcStride);
            const __m128i below = Load8(src + 2 * srcStride);
            // The low half becomes output row r, from above and middle, and the high half row r +
            // 1, from middle and below. pavgb rounds up: samples 10 and 13 give 12.
            __m128i p = _mm_avg_epu8(_mm_unpacklo_epi64(above, middle), _mm_unpacklo_epi64(middle, below));
            if constexpr (Residual)
                p = AddResidualRows(p, residual + 8 * r);
            StoreRows(dst, dstStride, p);
            // Row r + 2 is the first source row of the next step, so it is carried over instead of
            // loaded again.
            above = below;
        }
    } else {
        // The diagonal averages only two samples, each with the one below and to its right. Where
        // those two are 0 and the other two 8, it gives 0, while the four-sample average of the
        // exact mode gives 4.
        const int32_t neighbour = Case == kHalfRight ? 1 : srcStride + 1;
        for (int32_t r = 0; r < 8; r += 2, dst += 2 * dstStride, src += 2 * srcStride) {
            __m128i p = LoadRows(src, srcStride);
            if constexpr (Case != kFullPel)
                p = _mm_avg_epu8(p, LoadRows(src + neighbour, srcStride));
            if constexpr (Residual)
                p = AddResidualRows(p, residual + 8 * r);
            StoreRows(dst, dstStride, p);
        }
    }
}

// Takes no half-sample kind: a and b are read at the positions given, with no neighbours, so
// exactly eight rows of eight samples are read from each.
template <bool Residual>
void PredictBidirectional(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                          const uint8_t* b, int32_t bStride, const int16_t* residual) {
    for (int32_t r = 0; r < 8; r += 2, dst += 2 * dstStride, a += 2 * aStride, b += 2 * bStride) {
        __m128i p = AverageTruncated(LoadRows(a, aStride), LoadRows(b, bStride));
        if constexpr (Residual)
            p = AddResidualRows(p, residual + 8 * r);
        StoreRows(dst, dstStride, p);
    }
}

inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// PredictSingle<Case, false> of four blocks, a row of sixteen samples a step.
template <int32_t Case>
void PredictSingleLuma(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                       const int16_t*) {
    if constexpr (Case == kHalfDown) {
        __m128i above = Load16(src);
        for (int32_t r = 0; r < 16; ++r, dst += dstStride) {
            // Advancing before the load makes src the lower row of the pair; the last pass
            // therefore reads a seventeenth row.
            src += srcStride;
            const __m128i below = Load16(src);
            Store16(dst, _mm_avg_epu8(above, below));
            above = below;
        }
    } else {
        const int32_t neighbour = Case == kHalfRight ? 1 : srcStride + 1;
        for (int32_t r = 0; r < 16; ++r, dst += dstStride, src += srcStride) {
            __m128i p = Load16(src);
            if constexpr (Case != kFullPel)
                p = _mm_avg_epu8(p, Load16(src + neighbour));
            Store16(dst, p);
        }
    }
}

// PredictBidirectional<false> of four blocks.
void PredictBidirectionalLuma(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                              const uint8_t* b, int32_t bStride, const int16_t*) {
    for (int32_t r = 0; r < 16; ++r, dst += dstStride, a += aStride, b += bStride)
        Store16(dst, AverageTruncated(Load16(a), Load16(b)));
}

}  // namespace

// The last index of single and bidirectional tells whether a residual is added.
// InitExactVideoDspSse41 copies the single entries of all kinds but the diagonal from here, so a
// change to their rounding alters the exact mode too.
void InitPredictionSse41(CPredictionKernels* k) {
    k->single[kFullPel][0] = PredictSingle<kFullPel, false>;
    k->single[kFullPel][1] = PredictSingle<kFullPel, true>;
    k->single[kHalfRight][0] = PredictSingle<kHalfRight, false>;
    k->single[kHalfRight][1] = PredictSingle<kHalfRight, true>;
    k->single[kHalfDown][0] = PredictSingle<kHalfDown, false>;
    k->single[kHalfDown][1] = PredictSingle<kHalfDown, true>;
    k->single[kHalfDiagonal][0] = PredictSingle<kHalfDiagonal, false>;
    k->single[kHalfDiagonal][1] = PredictSingle<kHalfDiagonal, true>;
    k->singleLuma[kFullPel] = PredictSingleLuma<kFullPel>;
    k->singleLuma[kHalfRight] = PredictSingleLuma<kHalfRight>;
    k->singleLuma[kHalfDown] = PredictSingleLuma<kHalfDown>;
    k->singleLuma[kHalfDiagonal] = PredictSingleLuma<kHalfDiagonal>;
    // Both kinds are only table indices here: all sixteen pairs share the same kernels.
    for (int32_t forward = 0; forward < 4; ++forward) {
        for (int32_t backward = 0; backward < 4; ++backward) {
            k->bidirectional[forward][backward][0] = PredictBidirectional<false>;
            k->bidirectional[forward][backward][1] = PredictBidirectional<true>;
            k->bidirectionalLuma[forward][backward] = PredictBidirectionalLuma;
        }
    }
}

}  // namespace quon
