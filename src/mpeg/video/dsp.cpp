/*
 * Scalar kernels that build 8-bit picture samples from reference samples and residuals, and the
 * tables of function pointers through which they are called. The scalar table is built first, as a
 * constant. On the first call of VideoDsp it is copied, and the SIMD initialisers the CPU supports
 * may replace entries in that copy; the constant itself stays scalar. Strides count bytes between
 * rows, while residual blocks are 64 packed values, eight a row.
 */
#include "mpeg/video/dsp.h"

#include "frames/frame_view.h"
#include "mpeg/video/idct.h"

namespace quon {

namespace {

// Takes 32 bits so that a 16-bit residual plus a sample cannot wrap before it is limited: 250 + 10
// gives 255, and 5 - 9 gives 0.
uint8_t Clamp(int32_t x) {
    return static_cast<uint8_t>(x <= 0 ? 0 : x >= 255 ? 255 : x);
}

void AverageRoundUp(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride, const uint8_t* b,
                    int32_t bStride, int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, a += aStride, b += bStride)
        for (int32_t c = 0; c < width; ++c)
            dst[c] = static_cast<uint8_t>((a[c] + b[c] + 1) >> 1);
}

// Differs from AverageRoundUp only on odd sums: 3 and 4 give 3 here and 4 there.
void AverageTruncate(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride, const uint8_t* b,
                     int32_t bStride, int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, a += aStride, b += bStride)
        for (int32_t c = 0; c < width; ++c)
            dst[c] = static_cast<uint8_t>((a[c] + b[c]) >> 1);
}

// aNext and bNext are offsets from a sample to the neighbour it is averaged with, so one extra
// column or row may be read past the block. Each of the three shifts truncates: pairs 1, 2 and 2,
// 3 become 1 and 2, then 1, though the mean of all four is 2.
void AverageTruncateHalves(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride, int32_t aNext,
                           const uint8_t* b, int32_t bStride, int32_t bNext, int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, a += aStride, b += bStride)
        for (int32_t c = 0; c < width; ++c)
            dst[c] = static_cast<uint8_t>((((a[c] + a[c + aNext]) >> 1) + ((b[c] + b[c + bNext]) >> 1)) >> 1);
}

void AddResidual(uint8_t* dst, int32_t dstStride, const uint8_t* prediction, int32_t predictionStride,
                 const int16_t* residual) {
    for (int32_t r = 0; r < 8; ++r, dst += dstStride, prediction += predictionStride, residual += 8)
        for (int32_t c = 0; c < 8; ++c)
            dst[c] = Clamp(residual[c] + prediction[c]);
}

void StoreClamped(uint8_t* dst, int32_t dstStride, const int16_t* samples) {
    for (int32_t r = 0; r < 8; ++r, dst += dstStride, samples += 8)
        for (int32_t c = 0; c < 8; ++c)
            dst[c] = Clamp(samples[c]);
}

// One block from one reference; Case names the neighbour of a half-pel
// average, rounding up.
template <int32_t Case, bool Residual>
void PredictSingle(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                   const int16_t* residual) {
    // With both bits set the offset is srcStride + 1, the sample below and to the right: still an
    // average of two samples, not four. Depending on the case, column 8 or row 8 of the source is
    // read, so it must exist.
    const int32_t neighbour = (Case & kHalfRight ? 1 : 0) + (Case & kHalfDown ? srcStride : 0);
    for (int32_t r = 0; r < 8; ++r, dst += dstStride, src += srcStride) {
        for (int32_t c = 0; c < 8; ++c) {
            const int32_t p = Case == kFullPel ? src[c] : (src[c] + src[c + neighbour] + 1) >> 1;
            // Without a residual the pointer is never read and may be null; p is then already
            // within 0 to 255 and needs no clamp.
            dst[c] = Residual ? Clamp(residual[8 * r + c] + p) : static_cast<uint8_t>(p);
        }
    }
}

template <bool Residual>
void PredictBidirectional(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                          const uint8_t* b, int32_t bStride, const int16_t* residual) {
    for (int32_t r = 0; r < 8; ++r, dst += dstStride, a += aStride, b += bStride) {
        for (int32_t c = 0; c < 8; ++c) {
            // Truncates, unlike the half-pel average above: 3 and 4 predict 3, and a residual of
            // -5 then gives -2, stored as 0.
            const int32_t p = (a[c] + b[c]) >> 1;
            dst[c] = Residual ? Clamp(residual[8 * r + c] + p) : static_cast<uint8_t>(p);
        }
    }
}

// The four luminance blocks of a macroblock through the 8 x 8 kernel.
template <int32_t Case>
void PredictSingleLuma(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                       const int16_t*) {
    for (int32_t i = 0; i < 4; ++i)
        PredictSingle<Case, false>(BlockOf(dst, dstStride, i), dstStride, BlockOf(src, srcStride, i),
                                   srcStride, nullptr);
}

// The residual parameter is ignored and only keeps the signature of the 8 x 8 kernel; this writes
// the prediction alone.
void PredictBidirectionalLuma(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                              const uint8_t* b, int32_t bStride, const int16_t*) {
    for (int32_t i = 0; i < 4; ++i)
        PredictBidirectional<false>(BlockOf(dst, dstStride, i), dstStride, BlockOf(a, aStride, i), aStride,
                                    BlockOf(b, bStride, i), bStride, nullptr);
}

constexpr CVideoDsp MakeReference() {
    // The fast mode has no use for the four-sample average and the rounded
    // bidirectional prediction: they are the exact mode's (dsp_exact.cpp).
    CVideoDsp dsp{
        .inverseDct = InverseDct,
        .inverseDctSingle = InverseDctSingle,
        .averageRoundUp = AverageRoundUp,
        .averageTruncate = AverageTruncate,
        .averageTruncateHalves = AverageTruncateHalves,
        .addResidual = AddResidual,
        .storeClamped = StoreClamped,
        .copyPlane = CopyPlane,
        .averageFour = nullptr,
        .predictBidirectional = nullptr,
        .prediction = {},
    };
    CPredictionKernels& k = dsp.prediction;
    // The last index says whether the kernel adds a residual: 0 stores the prediction, 1 adds and
    // clamps.
    k.single[kFullPel][0] = PredictSingle<kFullPel, false>;
    k.single[kFullPel][1] = PredictSingle<kFullPel, true>;
    k.single[kHalfRight][0] = PredictSingle<kHalfRight, false>;
    k.single[kHalfRight][1] = PredictSingle<kHalfRight, true>;
    k.single[kHalfDown][0] = PredictSingle<kHalfDown, false>;
    k.single[kHalfDown][1] = PredictSingle<kHalfDown, true>;
    k.single[kHalfDiagonal][0] = PredictSingle<kHalfDiagonal, false>;
    k.single[kHalfDiagonal][1] = PredictSingle<kHalfDiagonal, true>;
    k.singleLuma[kFullPel] = PredictSingleLuma<kFullPel>;
    k.singleLuma[kHalfRight] = PredictSingleLuma<kHalfRight>;
    k.singleLuma[kHalfDown] = PredictSingleLuma<kHalfDown>;
    k.singleLuma[kHalfDiagonal] = PredictSingleLuma<kHalfDiagonal>;
    // Both half flags are ignored: every case reads the full-sample positions.
    for (int32_t forward = 0; forward < 4; ++forward) {
        for (int32_t backward = 0; backward < 4; ++backward) {
            // All 16 pairs of cases are filled, so no combination leaves a null entry.
            k.bidirectional[forward][backward][0] = PredictBidirectional<false>;
            k.bidirectional[forward][backward][1] = PredictBidirectional<true>;
            k.bidirectionalLuma[forward][backward] = PredictBidirectionalLuma;
        }
    }
    return dsp;
}

constexpr CVideoDsp kReference = MakeReference();

CVideoDsp ChooseKernels() {
    CVideoDsp dsp = kReference;
#ifndef KELVRA_NO_SIMD
    // Fills the CPU data that the checks below read, which matters if a static initialiser gets
    // here before the runtime has done so.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1"))
        InitVideoDspSse41(&dsp);
    // Runs after the SSE4.1 step, so where both set an entry the AVX2 kernel stays; entries
    // neither sets remain scalar.
    if (__builtin_cpu_supports("avx2"))
        InitVideoDspAvx2(&dsp);
#endif
    return dsp;
}

}  // namespace

const CVideoDsp& VideoDsp() {
    // Initialised once, even when several threads make the first call together, and constant
    // afterwards, so threads can share it without a lock.
    static const CVideoDsp dsp = ChooseKernels();
    return dsp;
}

const CVideoDsp& ReferenceVideoDsp() {
    return kReference;
}

}  // namespace quon
