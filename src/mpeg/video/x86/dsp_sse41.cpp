// SSE4.1 versions of the decoder's kernels, byte for byte equal to the plain
// ones in dsp.cpp and idct.cpp.
#include <immintrin.h>

#include "mpeg/video/dsp.h"
#include "mpeg/video/idct.h"
#include "mpeg/video/x86/butterfly_sse41.h"
#include "mpeg/video/x86/rows_sse41.h"
#include "mpeg/video/x86/transpose.h"

namespace quon {

namespace {

// (x + bias) >> shift, keeping the low 16 bits of each 32-bit result.
template <int Shift>
inline __m128i Descale(__m128i low, __m128i high, __m128i bias) {
    low = _mm_srai_epi32(_mm_add_epi32(low, bias), Shift);
    high = _mm_srai_epi32(_mm_add_epi32(high, bias), Shift);
    // After a shift by 17 every 32-bit value fits 16 bits and the saturating
    // pack is exact; after 12 sign-extending the low halves first makes it so.
    if constexpr (Shift < 16) {
        low = _mm_srai_epi32(_mm_slli_epi32(low, 16), 16);
        high = _mm_srai_epi32(_mm_slli_epi32(high, 16), 16);
    }
    return _mm_packs_epi32(low, high);
}

// The fast transform's constants: the plain transform's per-input ones, so
// that the lanes give its results bit for bit.
constexpr CButterflyPairs kFastPairs{{8192, 8192},   {8192, -8192}, {10703, 4433}, {4433, -10704},
                                     {11363, 9633},  {6437, 2260},  {9633, -2259}, {-11362, -6436},
                                     {6437, -11362}, {2261, 9633},  {2260, -6436}, {9633, -11363}};

// The one-dimensional transform of c[0] ... c[7] lane by lane; out[j] = x_j descaled.
template <int Shift>
inline void Transform(const __m128i* c, __m128i* out, __m128i bias) {
    __m128i x[8][2];
    Butterfly<kFastPairs>(c, x);
    for (int j = 0; j < 8; ++j)
        out[j] = Descale<Shift>(x[j][0], x[j][1], bias);
}

void InverseDctSse41(int16_t* block) {
    __m128i v[8];
    for (int r = 0; r < 8; ++r)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    // Row pass with one row per lane, then the column pass with one column per lane.
    Transpose(v);
    __m128i rows[8];
    Transform<12>(v, rows, _mm_set1_epi32(2048));
    Transpose(rows);
    Transform<17>(rows, v, _mm_set1_epi32(65536));
    for (int r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), v[r]);
}

void InverseDctSingleSse41(int16_t* block, int n) {
    if (n == 0) {
        const __m128i v = _mm_set1_epi16(static_cast<int16_t>((block[0] + 4) >> 3));
        for (int k = 0; k < 64; k += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k), v);
        return;
    }
    const __m128i c = _mm_set1_epi16(block[n]);
    const int16_t* row = impulseTable[n & 63];
    for (int k = 0; k < 64; k += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const __m128i low = _mm_mullo_epi16(t, c);
        const __m128i high = _mm_mulhi_epi16(t, c);
        // Bits 11-26 of the 32-bit product.
        const __m128i v = _mm_or_si128(_mm_srli_epi16(low, 11), _mm_slli_epi16(high, 5));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k), v);
    }
}

inline __m128i Load(const uint8_t* p, int32_t width) {
    return width == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                       : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint8_t* p, __m128i v, int32_t width) {
    if (width == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Width is a multiple of 8: 16 samples a step, then 8.
template <typename Average>
inline void AverageRows(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride, const uint8_t* b,
                        int32_t bStride, int32_t width, int32_t rows, Average average) {
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, a += aStride, b += bStride) {
        int32_t c = 0;
        for (; c + 16 <= width; c += 16)
            Store(dst + c, average(Load(a + c, 16), Load(b + c, 16)), 16);
        if (c < width)
            Store(dst + c, average(Load(a + c, 8), Load(b + c, 8)), 8);
    }
}

void AverageRoundUpSse41(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride, const uint8_t* b,
                         int32_t bStride, int32_t width, int32_t rows) {
    AverageRows(dst, dstStride, a, aStride, b, bStride, width, rows,
                [](__m128i x, __m128i y) { return _mm_avg_epu8(x, y); });
}

void AverageTruncateSse41(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                          const uint8_t* b, int32_t bStride, int32_t width, int32_t rows) {
    AverageRows(dst, dstStride, a, aStride, b, bStride, width, rows, AverageTruncated);
}

void AverageTruncateHalvesSse41(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                                int32_t aNext, const uint8_t* b, int32_t bStride, int32_t bNext,
                                int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, a += aStride, b += bStride) {
        auto average = [&](int32_t c, int32_t w) {
            return AverageTruncated(AverageTruncated(Load(a + c, w), Load(a + c + aNext, w)),
                                    AverageTruncated(Load(b + c, w), Load(b + c + bNext, w)));
        };
        int32_t c = 0;
        for (; c + 16 <= width; c += 16)
            Store(dst + c, average(c, 16), 16);
        if (c < width)
            Store(dst + c, average(c, 8), 8);
    }
}

void AddResidualSse41(uint8_t* dst, int32_t dstStride, const uint8_t* prediction, int32_t predictionStride,
                      const int16_t* residual) {
    for (int32_t r = 0; r < 8; r += 2) {
        const __m128i p0 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction)));
        const __m128i p1 = _mm_cvtepu8_epi16(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + predictionStride)));
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * r));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * r + 8));
        // Saturating 16-bit sums stay on the right side of 0 and 255, so the
        // unsigned pack clamps them as ClampPixel does.
        const __m128i v = _mm_packus_epi16(_mm_adds_epi16(p0, r0), _mm_adds_epi16(p1, r1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstStride), _mm_srli_si128(v, 8));
        prediction += 2 * predictionStride;
        dst += 2 * dstStride;
    }
}

void StoreClampedSse41(uint8_t* dst, int32_t dstStride, const int16_t* samples) {
    for (int32_t r = 0; r < 8; r += 2, dst += 2 * dstStride) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8 * r));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8 * r + 8));
        const __m128i v = _mm_packus_epi16(s0, s1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstStride), _mm_srli_si128(v, 8));
    }
}

}  // namespace

void InitVideoDspSse41(CVideoDsp* dsp) {
    dsp->inverseDct = InverseDctSse41;
    dsp->inverseDctSingle = InverseDctSingleSse41;
    dsp->averageRoundUp = AverageRoundUpSse41;
    dsp->averageTruncate = AverageTruncateSse41;
    dsp->averageTruncateHalves = AverageTruncateHalvesSse41;
    dsp->addResidual = AddResidualSse41;
    dsp->storeClamped = StoreClampedSse41;
    InitPredictionSse41(&dsp->prediction);
}

}  // namespace quon
