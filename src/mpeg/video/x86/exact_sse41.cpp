// SSE4.1 versions of the exact mode's kernels, byte for byte equal to the
// plain ones in idct_exact.cpp and dsp_exact.cpp. The block predictions work
// two rows of eight samples a step, the residual added before the row leaves
// the register.
#include <immintrin.h>

#include "mpeg/video/dsp.h"
#include "mpeg/video/exact_block_table.h"
#include "mpeg/video/idct_exact.h"
#include "mpeg/video/x86/butterfly_sse41.h"
#include "mpeg/video/x86/exact_first_row.h"
#include "mpeg/video/x86/rows_sse41.h"
#include "mpeg/video/x86/transpose.h"

namespace quon {

namespace {

using namespace exact_idct;

// The plain transform's constants.
constexpr CButterflyPairs kExactPairs{{kC4, kC4},  {kC4, -kC4}, {kC2, kC6},  {kC6, -kC2},
                                      {kC1, kC3},  {kC5, kC7},  {kC3, -kC7}, {-kC1, -kC5},
                                      {kC5, -kC1}, {kC7, kC3},  {kC7, -kC5}, {kC3, -kC1}};

// The one-dimensional transform of c[0] ... c[7] lane by lane, unscaled
// 32-bit sums (see Butterfly). pmaddwd adds two products without overflow,
// and for inputs below 2^31 / kWeightSum every sum fits 32 bits.
inline void Transform(const __m128i* c, __m128i out[8][2]) {
    Butterfly<kExactPairs>(c, out);
}

template <int Shift>
inline __m128i Descale(const __m128i x[2], __m128i bias) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(x[0], bias), Shift),
                           _mm_srai_epi32(_mm_add_epi32(x[1], bias), Shift));
}

void InverseDctExactSse41(int16_t* block) {
    CTransposedBlock t;
    if (!ReadTransposed(block, &t))
        return;
    __m128i* const v = t.v;
    const __m128i dcOnly = t.dcOnly;
    const __m128i dc = t.dc;
    __m128i x[8][2];
    Transform(v, x);
    __m128i rows[8];
    const __m128i rowBias = _mm_set1_epi32(kRowBias);
    __m128i largest = _mm_setzero_si128();
    for (int j = 0; j < 8; ++j) {
        rows[j] = _mm_blendv_epi8(Descale<kRowShift>(x[j], rowBias), dc, dcOnly);
        largest = _mm_max_epu16(largest, _mm_abs_epi16(rows[j]));
    }
    // The column pass fits 32 bits for row values up to kColumnPassLimit,
    // which all but extreme blocks keep; the others (saturated ones among
    // them) go the plain way, whose column pass has 64 bits.
    if (!_mm_testz_si128(_mm_subs_epu16(largest, _mm_set1_epi16(kColumnPassLimit)), _mm_set1_epi16(-1))) {
        InverseDctExact(block);
        return;
    }
    Transpose(rows);
    Transform(rows, x);
    const __m128i columnBias = _mm_set1_epi32(static_cast<int32_t>(kColumnBias));
    for (int r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), Descale<kColumnShift>(x[r], columnBias));
}

void InverseDctExactSingleSse41(int16_t* block, int n) {
    n &= 63;
    const int32_t c = block[n];
    if (n == 0) {
        const __m128i v = _mm_set1_epi16(DcOnlyValue(c));
        for (int k = 0; k < 64; k += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + k), v);
        return;
    }
    // As the plain version: the one row of the row pass, then its products
    // with each weight of the column pass.
    const auto& w = kWeights.w;
    const int u = n % 8, v = n / 8;
    if (u == 0) {
        // The row is 8 c throughout, so each output row is one value.
        for (int y = 0; y < 8; ++y)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * y),
                             _mm_set1_epi16(static_cast<int16_t>((int64_t{w[v][y]} * 8 * c + kColumnBias) >>
                                                                 kColumnShift)));
        return;
    }
    const __m128i rowBias = _mm_set1_epi32(kRowBias);
    const __m128i lo = _mm_srai_epi32(
        _mm_add_epi32(
            _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w[u])), _mm_set1_epi32(c)),
            rowBias),
        kRowShift);
    const __m128i hi = _mm_srai_epi32(
        _mm_add_epi32(
            _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w[u] + 4)), _mm_set1_epi32(c)),
            rowBias),
        kRowShift);
    // Row values of 12-bit inputs fit 16 bits; each output is one pmaddwd of
    // (r, 16) with (weight, 32766), whose second product is the rounding.
    static_assert(16 * 32766 == kColumnBias);
    const __m128i row = _mm_packs_epi32(lo, hi);
    const __m128i pairs[2] = {_mm_unpacklo_epi16(row, _mm_set1_epi16(16)),
                              _mm_unpackhi_epi16(row, _mm_set1_epi16(16))};
    auto outputRow = [&](int y) {
        const __m128i weight =
            _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(w[v][y]) | (32766u << 16)));
        return _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(pairs[0], weight), kColumnShift),
                               _mm_srai_epi32(_mm_madd_epi16(pairs[1], weight), kColumnShift));
    };
    if (v == 0) {
        // Row 0 only: every output row is the same.
        const __m128i out = outputRow(0);
        for (int y = 0; y < 8; ++y)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * y), out);
        return;
    }
    for (int y = 0; y < 8; ++y)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * y), outputRow(y));
}

// Sums of each sample and its right neighbour, as 16 bits: eight samples from p.
inline __m128i PairSums(const uint8_t* p) {
    const __m128i a = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    const __m128i b = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
    return _mm_add_epi16(a, b);
}

inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// (a + b + c + d + 2) >> 2 of each byte, without widening: x and y are the
// rounded averages of the pairs (a, b) and (c, d), xOdd and yOdd their
// parities in bit 0 (a ^ b, c ^ d). The sum is one less than pavgb(x, y)
// where x + y is odd and either pair's sum was: then rounding up twice
// overshoots.
inline __m128i AverageFourBytes(__m128i x, __m128i xOdd, __m128i y, __m128i yOdd) {
    const __m128i over =
        _mm_and_si128(_mm_and_si128(_mm_xor_si128(x, y), _mm_or_si128(xOdd, yOdd)), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(x, y), over);
}

// Rows of sixteen samples of a prediction of kind Kind, one after the other
// from s down: what a row's half-pel samples share with the row below is
// kept for it.
template <int Kind>
class CRows16 {
public:
    CRows16(const uint8_t* s, int32_t stride) : s_(s), stride_(stride) {
        if constexpr (Kind == 2) {
            above_ = Load16(s);
        } else if constexpr (Kind == 3) {
            const __m128i a = Load16(s), b = Load16(s + 1);
            above_ = _mm_avg_epu8(a, b);
            aboveOdd_ = _mm_xor_si128(a, b);
        }
    }

    __m128i Next() {
        const uint8_t* const s = s_;
        s_ += stride_;
        if constexpr (Kind == 0) {
            return Load16(s);
        } else if constexpr (Kind == 1) {
            return _mm_avg_epu8(Load16(s), Load16(s + 1));
        } else if constexpr (Kind == 2) {
            const __m128i below = Load16(s + stride_);
            const __m128i p = _mm_avg_epu8(above_, below);
            above_ = below;
            return p;
        } else {
            const __m128i a = Load16(s + stride_), b = Load16(s + stride_ + 1);
            const __m128i below = _mm_avg_epu8(a, b), belowOdd = _mm_xor_si128(a, b);
            const __m128i p = AverageFourBytes(above_, aboveOdd_, below, belowOdd);
            above_ = below;
            aboveOdd_ = belowOdd;
            return p;
        }
    }

private:
    const uint8_t* s_;
    int32_t stride_;
    __m128i above_{}, aboveOdd_{};
};

void AverageFourSse41(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width,
                      int32_t rows) {
    const __m128i two = _mm_set1_epi16(2);
    int32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        const uint8_t* s = src + c;
        uint8_t* out = dst + c;
        CRows16<3> predicted(s, srcStride);
        for (int32_t r = 0; r < rows; ++r, out += dstStride)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), predicted.Next());
    }
    for (; c < width; c += 8) {
        // Each row's pair sums serve the output row above and the one below it.
        const uint8_t* s = src + c;
        uint8_t* out = dst + c;
        __m128i above = PairSums(s);
        for (int32_t r = 0; r < rows; ++r, out += dstStride) {
            s += srcStride;
            const __m128i below = PairSums(s);
            const __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(above, below), two), 2);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(sum, sum));
            above = below;
        }
    }
}

// Eight samples of a prediction of kind Kind, as bytes in the low half.
template <int Kind>
inline __m128i PredictRow(const uint8_t* s, int32_t stride) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    if constexpr (Kind == 1) {
        // pavgb is (a + b + 1) >> 1.
        return _mm_avg_epu8(a, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 1)));
    } else if constexpr (Kind == 2) {
        return _mm_avg_epu8(a, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + stride)));
    } else if constexpr (Kind == 3) {
        const __m128i sum = _mm_add_epi16(PairSums(s), PairSums(s + stride));
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
        return _mm_packus_epi16(v, v);
    } else {
        return a;
    }
}

// One version per pair of kinds, so that the rows run without a branch;
// areas without a residual (skipped macroblocks) sixteen samples a step.
template <int ForwardKind, int BackwardKind>
void Bidirectional(uint8_t* dst, int32_t dstStride, const uint8_t* forward, int32_t forwardStride,
                   const uint8_t* backward, int32_t backwardStride, int32_t width, int32_t rows,
                   const int16_t* residual) {
    int32_t c = 0;
    if (!residual) {
        for (; c + 16 <= width; c += 16) {
            CRows16<ForwardKind> f(forward + c, forwardStride);
            CRows16<BackwardKind> b(backward + c, backwardStride);
            uint8_t* out = dst + c;
            for (int32_t r = 0; r < rows; ++r, out += dstStride)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_avg_epu8(f.Next(), b.Next()));
        }
    }
    for (; c < width; c += 8) {
        const uint8_t* f = forward + c;
        const uint8_t* b = backward + c;
        uint8_t* out = dst + c;
        for (int32_t r = 0; r < rows; ++r, f += forwardStride, b += backwardStride, out += dstStride) {
            __m128i p = _mm_avg_epu8(PredictRow<ForwardKind>(f, forwardStride),
                                     PredictRow<BackwardKind>(b, backwardStride));
            if (residual) {
                // As in the residual addition: saturating sums, clamped by the unsigned pack.
                const __m128i sum =
                    _mm_adds_epi16(_mm_cvtepu8_epi16(p),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * r)));
                p = _mm_packus_epi16(sum, sum);
            }
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), p);
        }
    }
}

using BidirectionalRows = void (*)(uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t,
                                   int32_t, int32_t, const int16_t*);

template <int ForwardKind>
constexpr BidirectionalRows kBidirectionalByBackward[4] = {
    Bidirectional<ForwardKind, 0>, Bidirectional<ForwardKind, 1>, Bidirectional<ForwardKind, 2>,
    Bidirectional<ForwardKind, 3>};

constexpr const BidirectionalRows* kBidirectional[4] = {
    kBidirectionalByBackward<0>, kBidirectionalByBackward<1>, kBidirectionalByBackward<2>,
    kBidirectionalByBackward<3>};

void PredictBidirectionalSse41(uint8_t* dst, int32_t dstStride, const uint8_t* forward, int32_t forwardStride,
                               int32_t forwardKind, const uint8_t* backward, int32_t backwardStride,
                               int32_t backwardKind, int32_t width, int32_t rows, const int16_t* residual) {
    kBidirectional[forwardKind & 3][backwardKind & 3](dst, dstStride, forward, forwardStride, backward,
                                                      backwardStride, width, rows, residual);
}

// Two rows of eight samples of a prediction of kind Kind, s and s + stride,
// in one register.
template <int Kind>
inline __m128i PredictRows(const uint8_t* s, int32_t stride) {
    if constexpr (Kind == 3) {
        // The middle row's pair sums serve both output rows.
        const __m128i two = _mm_set1_epi16(2);
        const __m128i middle = _mm_add_epi16(PairSums(s + stride), two);
        const __m128i first = _mm_srli_epi16(_mm_add_epi16(PairSums(s), middle), 2);
        const __m128i second = _mm_srli_epi16(_mm_add_epi16(PairSums(s + 2 * stride), middle), 2);
        return _mm_packus_epi16(first, second);
    } else {
        return _mm_unpacklo_epi64(PredictRow<Kind>(s, stride), PredictRow<Kind>(s + stride, stride));
    }
}

// The block kernels of the prediction table (see CExactBlockTable). Their
// rows are looped, not unrolled: the table has 60 kernels, which unrolled
// took 32 KB, the whole first-level instruction cache, and missed in it ten
// times as often as the fast mode's few.
struct CSse41BlockKernels {
    template <int32_t Kind, bool Residual>
    static void Single(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                       const int16_t* residual) {
#pragma GCC unroll 1
        for (int32_t r = 0; r < 8; r += 2, dst += 2 * dstStride, src += 2 * srcStride) {
            __m128i p = PredictRows<Kind>(src, srcStride);
            if constexpr (Residual)
                p = AddResidualRows(p, residual + 8 * r);
            StoreRows(dst, dstStride, p);
        }
    }

    template <int32_t ForwardKind, int32_t BackwardKind, bool Residual>
    static void Bidirectional(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                              const uint8_t* b, int32_t bStride, const int16_t* residual) {
#pragma GCC unroll 1
        for (int32_t r = 0; r < 8; r += 2, dst += 2 * dstStride, a += 2 * aStride, b += 2 * bStride) {
            __m128i p =
                _mm_avg_epu8(PredictRows<ForwardKind>(a, aStride), PredictRows<BackwardKind>(b, bStride));
            if constexpr (Residual)
                p = AddResidualRows(p, residual + 8 * r);
            StoreRows(dst, dstStride, p);
        }
    }

    template <int32_t Kind>
    static void SingleLuma(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                           const int16_t*) {
        CRows16<Kind> predicted(src, srcStride);
#pragma GCC unroll 1
        for (int32_t r = 0; r < 16; ++r, dst += dstStride)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), predicted.Next());
    }

    template <int32_t ForwardKind, int32_t BackwardKind>
    static void BidirectionalLuma(uint8_t* dst, int32_t dstStride, const uint8_t* a, int32_t aStride,
                                  const uint8_t* b, int32_t bStride, const int16_t*) {
        CRows16<ForwardKind> forward(a, aStride);
        CRows16<BackwardKind> backward(b, bStride);
#pragma GCC unroll 1
        for (int32_t r = 0; r < 16; ++r, dst += dstStride)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_avg_epu8(forward.Next(), backward.Next()));
    }
};

}  // namespace

void InitExactVideoDspSse41(CVideoDsp* dsp) {
    CExactBlockTable<CSse41BlockKernels>::Fill(&dsp->prediction);
    // Single predictions other than the diagonal round as the fast mode's
    // do: its unrolled kernels serve, and the two modes share their code.
    CPredictionKernels fast{};
    InitPredictionSse41(&fast);
    for (int32_t kind : {kFullPel, kHalfRight, kHalfDown}) {
        dsp->prediction.single[kind][0] = fast.single[kind][0];
        dsp->prediction.single[kind][1] = fast.single[kind][1];
        dsp->prediction.singleLuma[kind] = fast.singleLuma[kind];
    }
    dsp->inverseDct = InverseDctExactSse41;
    dsp->inverseDctSingle = InverseDctExactSingleSse41;
    dsp->averageFour = AverageFourSse41;
    dsp->predictBidirectional = PredictBidirectionalSse41;
}

}  // namespace quon
