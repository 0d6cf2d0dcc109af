#include "mpeg/video/dsp.h"

#include <cstring>

#include "mpeg/video/idct.h"

namespace quon {

namespace {

uint8_t Clamp(int32_t x) {
    return static_cast<uint8_t>(x <= 0 ? 0 : x >= 255 ? 255 : x);
}

void AverageRoundUp(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride, const uint8_t* b,
                    int32_t bStride, int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, a += aStride, b += bStride)
        for (int32_t c = 0; c < width; ++c)
            dst[c] = static_cast<uint8_t>((a[c] + b[c] + 1) >> 1);
}

void AverageTruncate(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride, const uint8_t* b,
                     int32_t bStride, int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, a += aStride, b += bStride)
        for (int32_t c = 0; c < width; ++c)
            dst[c] = static_cast<uint8_t>((a[c] + b[c]) >> 1);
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

void CopyPlane(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, size_t width,
               size_t rows) {
    if (dstPitch == width && srcPitch == width) {
        std::memcpy(dst, src, width * rows);
        return;
    }
    for (size_t r = 0; r < rows; ++r, dst += dstPitch, src += srcPitch)
        std::memcpy(dst, src, width);
}

// The fast mode has no use for the four-sample average and the rounded
// bidirectional prediction: they are the exact mode's (dsp_exact.cpp).
constexpr CVideoDsp kReference = {
    InverseDct,   InverseDctSingle, AverageRoundUp, AverageTruncate, AddResidual,
    StoreClamped, CopyPlane,        nullptr,        nullptr,         false};

CVideoDsp ChooseKernels() {
    CVideoDsp dsp = kReference;
#ifndef KELVRA_NO_SIMD
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1"))
        InitVideoDspSse41(&dsp);
    if (__builtin_cpu_supports("avx2"))
        InitVideoDspAvx2(&dsp);
#endif
    return dsp;
}

}  // namespace

const CVideoDsp& VideoDsp() {
    static const CVideoDsp dsp = ChooseKernels();
    return dsp;
}

const CVideoDsp& ReferenceVideoDsp() {
    return kReference;
}

}  // namespace quon
