// The hot kernels of the video decoder, chosen once at start-up: the plain
// C++ reference first, replaced by a SIMD version only where the CPU has it.
// Every version gives the same bytes as the reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpeg/video/decode_mode.h"

namespace quon {

// Which half-sample neighbour a single-direction prediction averages with:
// bit 0 the one to the right, bit 1 the one below, both the diagonal one.
enum HalfPelCase : int32_t { kFullPel = 0, kHalfRight = 1, kHalfDown = 2, kHalfDiagonal = 3 };

inline int32_t HalfPelCaseOf(int32_t halfX, int32_t halfY) {
    return halfX | (halfY << 1);
}

// Where luminance block i (0-3) of a macroblock at p starts.
template <typename Sample>
inline Sample* BlockOf(Sample* p, intptr_t stride, int32_t i) {
    return p + (i >> 1) * 8 * stride + (i & 1) * 8;
}

// One 8 x 8 block from one reference: src points at its full-sample position.
// With a residual (64 values, raster order) dst = ClampPixel(residual +
// prediction), without one (nullptr) dst = prediction.
using PredictBlockKernel = void (*)(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                                    const int16_t* residual);
// The same from two references, a and b at their full-sample positions.
using BidirectionalBlockKernel = void (*)(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                                          const uint8_t* b, int32_t bStride, const int16_t* residual);

// The prediction of one decoded (not skipped) block in one call, prediction
// and residual fused, indexed by half-pel case.
struct CPredictionKernels {
    // [case][0 without, 1 with a residual]; half-pel samples are
    // (S + S' + 1) >> 1 with S' the neighbour the case names, except the
    // exact mode's diagonal ones, the four-sample average (see averageFour).
    PredictBlockKernel single[4][2];
    // [forward case][backward case][residual]; the fast rules ignore both
    // half flags and average (F + B) >> 1, truncating; the exact mode's are
    // predictBidirectional's of one 8 x 8 block.
    BidirectionalBlockKernel bidirectional[4][4][2];
    // The four luminance blocks of a macroblock that codes none of them, as
    // one 16 x 16 area (residual unused): the same samples as the 8 x 8
    // kernels without a residual, in a quarter of the calls and with rows
    // twice as wide. Null where a mode has none; its blocks then go one by one.
    PredictBlockKernel singleLuma[4];
    BidirectionalBlockKernel bidirectionalLuma[4][4];
};

struct CVideoDsp {
    // See idct.h.
    void (*inverseDct)(int16_t* block);
    void (*inverseDctSingle)(int16_t* block, int n);

    // dst = (a + b + 1) >> 1 over width (a multiple of 8) x rows samples: half-pel
    // samples of a decoded macroblock.
    void (*averageRoundUp)(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                           const uint8_t* b, int32_t bStride, int32_t width, int32_t rows);
    // dst = (a + b) >> 1, truncating: half-pel samples of skipped B
    // macroblocks and every bidirectional average.
    void (*averageTruncate)(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                            const uint8_t* b, int32_t bStride, int32_t width, int32_t rows);
    // dst = (((a + a[aNext]) >> 1) + ((b + b[bNext]) >> 1)) >> 1 over width (a
    // multiple of 8) x rows samples, every average truncating: skipped B
    // macroblocks predicting from both references, one at least half-pel. A
    // neighbour offset (0, 1, the stride or the stride + 1) of 0 reads the sample itself.
    void (*averageTruncateHalves)(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                                  int32_t aNext, const uint8_t* b, int32_t bStride, int32_t bNext,
                                  int32_t width, int32_t rows);
    // 8 x 8: dst = ClampPixel(residual + prediction); prediction may be dst itself.
    void (*addResidual)(uint8_t* dst, int32_t dstStride, const uint8_t* prediction, int32_t predictionStride,
                        const int16_t* residual);
    // 8 x 8: dst = ClampPixel(samples).
    void (*storeClamped)(uint8_t* dst, int32_t dstStride, const int16_t* samples);
    // Copies width x rows bytes of a plane into a frame. No SIMD version: a
    // contiguous plane goes to one memcpy, and streaming stores around the
    // cache measured slower (the pool's few frames are reused at once).
    void (*copyPlane)(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, size_t width,
                      size_t rows);
    // dst = (s + s[1] + s[stride] + s[stride + 1] + 2) >> 2 over width (a
    // multiple of 8) x rows samples: the diagonal half-pel samples of the
    // exact mode; reads rows + 1 rows of width + 1 samples.
    void (*averageFour)(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width,
                        int32_t rows);
    // The exact mode's bidirectional prediction over width (a multiple of 8)
    // x rows samples: both predictions at full half-pel precision (kind bit 0:
    // half a sample right, bit 1: half a sample down; both: the four-sample
    // average), then (f + b + 1) >> 1. With a residual (8 x 8 only) dst =
    // ClampPixel(residual + prediction).
    void (*predictBidirectional)(uint8_t* dst, int32_t dstStride, const uint8_t* forward,
                                 int32_t forwardStride, int32_t forwardKind, const uint8_t* backward,
                                 int32_t backwardStride, int32_t backwardKind, int32_t width, int32_t rows,
                                 const int16_t* residual);
    // Each mode's block predictions (above), which reconstruct the
    // macroblocks that lie inside the picture and read inside the references.
    CPredictionKernels prediction;
};

// The kernels for this CPU, chosen on first use.
const CVideoDsp& VideoDsp();

// The plain C++ kernels, for the comparison of a SIMD version with them.
const CVideoDsp& ReferenceVideoDsp();

// The exact mode's table (dsp_exact.cpp): the kernels above with the exact
// inverse DCT (idct_exact.h) in place of the fast one, chosen on first use,
// and its plain version.
const CVideoDsp& ExactVideoDsp();
const CVideoDsp& ReferenceExactVideoDsp();

// The table a decoder in `mode` uses: ExactVideoDsp() for the standard
// decode, VideoDsp() for the fast design. The mode itself travels in the
// decoder's state, never in the table.
const CVideoDsp& VideoDspFor(DecodeMode mode);

#ifndef KELVRA_NO_SIMD
// Each replaces the kernels it has in `dsp` (x86/dsp_sse41.cpp, x86/idct_avx2.cpp).
void InitVideoDspSse41(CVideoDsp* dsp);
void InitVideoDspAvx2(CVideoDsp* dsp);
// The block predictions of x86/prediction_sse41.cpp; InitVideoDspSse41 calls it.
void InitPredictionSse41(CPredictionKernels* kernels);
// Replace the exact mode's kernels that they have (x86/exact_sse41.cpp,
// x86/exact_avx2.cpp).
void InitExactVideoDspSse41(CVideoDsp* dsp);
void InitExactVideoDspAvx2(CVideoDsp* dsp);
#endif

}  // namespace quon
