// The exact mode's kernel table: the fast mode's copies, averages and
// residual additions, which already round as ISO/IEC 11172-2 does, with the
// exact inverse DCT, the four-sample diagonal average and block predictions
// that use both.
#include <algorithm>

#include "mpeg/video/dsp.h"
#include "mpeg/video/exact_block_table.h"
#include "mpeg/video/idct_exact.h"

namespace quon {

namespace {

void AverageFour(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width,
                 int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride) {
        const uint8_t* below = src + srcStride;
        for (int32_t c = 0; c < width; ++c)
            dst[c] = static_cast<uint8_t>((src[c] + src[c + 1] + below[c] + below[c + 1] + 2) >> 2);
    }
}

// One sample of a prediction of the given kind (see predictBidirectional).
inline int32_t Predict(const uint8_t* s, int32_t stride, int32_t kind) {
    switch (kind) {
        case 1:
            return (s[0] + s[1] + 1) >> 1;
        case 2:
            return (s[0] + s[stride] + 1) >> 1;
        case 3:
            return (s[0] + s[1] + s[stride] + s[stride + 1] + 2) >> 2;
        default:
            return s[0];
    }
}

void PredictBidirectional(uint8_t* dst, int32_t dstStride, const uint8_t* forward, int32_t forwardStride,
                          int32_t forwardKind, const uint8_t* backward, int32_t backwardStride,
                          int32_t backwardKind, int32_t width, int32_t rows, const int16_t* residual) {
    for (int32_t r = 0; r < rows;
         ++r, dst += dstStride, forward += forwardStride, backward += backwardStride) {
        for (int32_t c = 0; c < width; ++c) {
            const int32_t f = Predict(forward + c, forwardStride, forwardKind);
            const int32_t b = Predict(backward + c, backwardStride, backwardKind);
            const int32_t p = (f + b + 1) >> 1;
            dst[c] = static_cast<uint8_t>(residual ? std::clamp(residual[r * 8 + c] + p, 0, 255) : p);
        }
    }
}

// The block kernels of the prediction table (see CExactBlockTable).
struct CPlainBlockKernels {
    // One 8 x 8 block from one reference, each sample as Predict gives it.
    template <int32_t Kind, bool Residual>
    static void Single(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                       const int16_t* residual) {
        for (int32_t r = 0; r < 8; ++r, dst += dstStride, src += srcStride) {
            for (int32_t c = 0; c < 8; ++c) {
                const int32_t p = Predict(src + c, srcStride, Kind);
                dst[c] = static_cast<uint8_t>(Residual ? std::clamp(residual[r * 8 + c] + p, 0, 255) : p);
            }
        }
    }

    // One 8 x 8 block from two references, both at full half-pel precision.
    template <int32_t ForwardKind, int32_t BackwardKind, bool Residual>
    static void Bidirectional(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                              const uint8_t* b, int32_t bStride, const int16_t* residual) {
        PredictBidirectional(dst, dstStride, a, aStride, ForwardKind, b, bStride, BackwardKind, 8, 8,
                             Residual ? residual : nullptr);
    }

    // The four luminance blocks of a macroblock that codes none of them.
    template <int32_t Kind>
    static void SingleLuma(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                           const int16_t*) {
        for (int32_t r = 0; r < 16; ++r, dst += dstStride, src += srcStride)
            for (int32_t c = 0; c < 16; ++c)
                dst[c] = static_cast<uint8_t>(Predict(src + c, srcStride, Kind));
    }

    template <int32_t ForwardKind, int32_t BackwardKind>
    static void BidirectionalLuma(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                                  const uint8_t* b, int32_t bStride, const int16_t*) {
        PredictBidirectional(dst, dstStride, a, aStride, ForwardKind, b, bStride, BackwardKind, 16, 16,
                             nullptr);
    }
};

CVideoDsp WithExactKernels(CVideoDsp dsp) {
    dsp.inverseDct = InverseDctExact;
    dsp.inverseDctSingle = InverseDctExactSingle;
    dsp.averageFour = AverageFour;
    dsp.predictBidirectional = PredictBidirectional;
    CExactBlockTable<CPlainBlockKernels>::Fill(&dsp.prediction);
    return dsp;
}

CVideoDsp ChooseExactKernels() {
    CVideoDsp dsp = WithExactKernels(VideoDsp());
#ifndef KELVRA_NO_SIMD
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1"))
        InitExactVideoDspSse41(&dsp);
    if (__builtin_cpu_supports("avx2"))
        InitExactVideoDspAvx2(&dsp);
#endif
    return dsp;
}

}  // namespace

const CVideoDsp& ExactVideoDsp() {
    static const CVideoDsp dsp = ChooseExactKernels();
    return dsp;
}

const CVideoDsp& ReferenceExactVideoDsp() {
    static const CVideoDsp dsp = WithExactKernels(ReferenceVideoDsp());
    return dsp;
}

const CVideoDsp& VideoDspFor(DecodeMode mode) {
    return mode == DecodeMode::kFast ? VideoDsp() : ExactVideoDsp();
}

}  // namespace quon
