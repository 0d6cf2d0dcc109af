// Reconstruction (ISO/IEC 11172-2, 2.4.4.2 and 2.4.4.3): intra blocks,
// motion-compensated prediction plus residual, and skipped macroblocks. The
// prediction is deliberately cheap: half-pel samples average two neighbours
// (also diagonally), bidirectional prediction uses only the full-pel part of
// both vectors, and skipped B macroblocks truncate their averages.
//
// Reads: the picture state (coding type, full-pel flags and the references),
// the sequence's mbWidth, the macroblock's address, its residual block and,
// for skipped B macroblocks, its predictors and previous directions.
// Writes: the current picture only.
#pragma once

#include <cstdint>

#include "mpeg/video/decoder_state.h"
#include "mpeg/video/dsp.h"

namespace quon {

// Where reconstruction writes and what it predicts from; made for each
// macroblock, it only points at the decoder's state. In the standard decode
// the blocks go to motion_exact.h, through the same table.
struct CReconstruction {
    const CPictureState& picture;
    uint32_t mbWidth;
    const CVideoDsp& dsp;
    DecodeMode mode;
};

// Block i (0-3 luminance, 4 Cb, 5 Cr) of the macroblock at `address`; a
// block outside the picture buffers is not written. `residual` is null for a
// block that is not coded.
void StoreIntra(const CReconstruction& r, int32_t address, int32_t i, const int16_t* samples);
// P pictures predict from the newest reference, B pictures forward from the older.
void PredictForward(const CReconstruction& r, int32_t address, int32_t i, MotionVector vector,
                    const int16_t* residual);
void PredictBackward(const CReconstruction& r, int32_t address, int32_t i, MotionVector vector,
                     const int16_t* residual);
void PredictBidirectional(const CReconstruction& r, int32_t address, int32_t i, MotionVector forward,
                          MotionVector backward, const int16_t* residual);

// The six blocks of one decoded macroblock, prepared once: where each plane's
// part goes, what it is predicted from and with which kernels, so that each
// block costs one call.
struct CMacroblockPrediction {
    enum Kind : int32_t { kIntra, kSingle, kBidirectional };
    Kind kind;
    // [0 luminance, 1 Cb, 2 Cr]: the macroblock's samples in the picture
    // being decoded, in the only (or forward) reference and in the backward one
    // (bidirectional).
    uint8_t* out[3];
    const uint8_t* first[3];
    const uint8_t* second[3];
    // [0 luminance, 1 chrominance] row strides, the references' as well.
    intptr_t stride[2];
    // [0 luminance, 1 chrominance] -> [0 without, 1 with a residual]
    const PredictBlockKernel* single[2];
    const BidirectionalBlockKernel* bidirectional[2];
    // The four luminance blocks at once when none is coded; null without such a kernel.
    PredictBlockKernel singleLuma;
    BidirectionalBlockKernel bidirectionalLuma;
    void (*storeClamped)(uint8_t* dst, int32_t dstStride, const int16_t* samples);
};

// Each false when the macroblock at `address` lies (partly) outside the
// picture buffer or predicts from outside a reference plane; the single-block
// operations above, which handle both, then reconstruct it.
bool PrepareIntra(const CReconstruction& r, int32_t address, CMacroblockPrediction* out);
bool PrepareSingle(const CReconstruction& r, int32_t address, CPictureBuffer* reference, MotionVector vector,
                   CMacroblockPrediction* out);
bool PrepareBidirectional(const CReconstruction& r, int32_t address, MotionVector forward,
                          MotionVector backward, CMacroblockPrediction* out);

// Block i of a prepared macroblock of kind K: `residual` is the residual,
// null for a block that is not coded, or the samples of an intra block.
template <CMacroblockPrediction::Kind K>
inline void ReconstructBlockOf(const CMacroblockPrediction& p, int32_t i, const int16_t* residual) {
    const int32_t component = i < 4 ? 0 : 1;
    const int32_t plane = i < 4 ? 0 : i - 3;
    // Each chrominance block fills its plane's part.
    const auto at = [&p, i, plane](auto* const* planes) {
        return i < 4 ? BlockOf(planes[0], p.stride[0], i) : planes[plane];
    };
    const auto stride = static_cast<int32_t>(p.stride[component]);
    const bool coded = residual != nullptr;
    if constexpr (K == CMacroblockPrediction::kIntra)
        p.storeClamped(at(p.out), stride, residual);
    else if constexpr (K == CMacroblockPrediction::kSingle)
        p.single[component][coded](at(p.out), stride, at(p.first), stride, residual);
    else
        p.bidirectional[component][coded](at(p.out), stride, at(p.first), stride, at(p.second), stride,
                                          residual);
}

// The four luminance blocks of a prepared macroblock of kind K (kSingle or
// kBidirectional) that codes none of them, in one call; false, with nothing
// written, where the mode has no such kernel.
template <CMacroblockPrediction::Kind K>
inline bool ReconstructLumaOf(const CMacroblockPrediction& p) {
    static_assert(K != CMacroblockPrediction::kIntra);
    const auto stride = static_cast<int32_t>(p.stride[0]);
    if constexpr (K == CMacroblockPrediction::kSingle) {
        if (p.singleLuma == nullptr)
            return false;
        p.singleLuma(p.out[0], stride, p.first[0], stride, nullptr);
    } else {
        if (p.bidirectionalLuma == nullptr)
            return false;
        p.bidirectionalLuma(p.out[0], stride, p.first[0], stride, p.second[0], stride, nullptr);
    }
    return true;
}

// Starts loading rows 0 to `rows` of a plane, `ahead` bytes to the right of
// `start`, when that column lies in the first `width` bytes of its line: of
// the macroblocks that share a line, one asks for it. The address may lie
// past a plane's end, where a pointer may not point; a prefetch there does
// nothing. Write is 1 for lines that will be written.
template <int Write = 0>
inline void PrefetchRows(const uint8_t* start, intptr_t stride, int32_t rows, uintptr_t ahead,
                         uintptr_t width) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(start) + ahead;
    if ((at & 63) >= width)
        return;
    for (int32_t r = 0; r <= rows; ++r)
        __builtin_prefetch(reinterpret_cast<const void*>(at + static_cast<uintptr_t>(r * stride)), Write);
    // To the compiler a prefetch has no effect, so it would drop the calls of
    // a function that does nothing else; a volatile statement has one.
    asm volatile("");
}

// PrefetchRows of the three planes of a macroblock `right` macroblocks to
// the right of `planes` and `down` rows of macroblocks below, 16 x 16 and
// 8 x 8 samples, plus one row below where half-pel neighbours need it. A
// row of macroblocks lies a multiple of 64 bytes further on, so below as to
// the right one macroblock of a line asks for it.
template <int Write = 0>
inline void PrefetchPlanesAt(const uint8_t* const* planes, const intptr_t* stride, int32_t extraRow,
                             int32_t right, int32_t down) {
    PrefetchRows<Write>(planes[0], stride[0], 15 + extraRow,
                        static_cast<uintptr_t>(16 * (right + down * stride[0])), 16);
    PrefetchRows<Write>(planes[1], stride[1], 7 + extraRow,
                        static_cast<uintptr_t>(8 * (right + down * stride[1])), 8);
    PrefetchRows<Write>(planes[2], stride[1], 7 + extraRow,
                        static_cast<uintptr_t>(8 * (right + down * stride[1])), 8);
}

// Pictures this many macroblocks wide and wider also load the reference
// lines of the row of macroblocks below, a row early. In narrower ones that
// did not pay for its instructions: their references mostly stay cached.
inline constexpr intptr_t kPrefetchBelowColumns = 64;

// Starts loading the reference lines around a skipped run of `columns` x
// `size` samples at `source` (size 16 luminance, 8 chrominance) in a wide
// picture: those below it and those right after it, which the macroblocks
// decoded next most likely read. Skipped macroblocks ask for nothing ahead
// themselves.
void PrefetchAroundRun(const uint8_t* source, int32_t stride, int32_t columns, int32_t size);

// Starts loading the lines of the picture being decoded that the macroblocks
// four to the right will write: it was last written pictures ago, and each
// of its rows is one more stream for the hardware prefetcher.
inline void PrefetchOutputAhead(const CMacroblockPrediction& p) {
    PrefetchPlanesAt<1>(p.out, p.stride, 0, 4, 0);
}

// Starts loading the reference lines that the macroblocks four to the right
// will most likely read, their vectors being mostly alike, half-pel rows
// included; in wide pictures also those that the macroblock below will read
// with a like vector, which the caches would not hold for a row of
// macroblocks. Each row of a wide picture lies in another page, more streams
// than the hardware prefetcher follows.
template <CMacroblockPrediction::Kind K>
inline void PrefetchAhead(const CMacroblockPrediction& p) {
    static_assert(K != CMacroblockPrediction::kIntra);
    PrefetchPlanesAt(p.first, p.stride, 1, 4, 0);
    if constexpr (K == CMacroblockPrediction::kBidirectional)
        PrefetchPlanesAt(p.second, p.stride, 1, 4, 0);
    if (p.stride[0] < 16 * kPrefetchBelowColumns)
        return;
    PrefetchPlanesAt(p.first, p.stride, 0, 0, 1);
    if constexpr (K == CMacroblockPrediction::kBidirectional)
        PrefetchPlanesAt(p.second, p.stride, 0, 0, 1);
}

// The same with the kind read from the prepared macroblock.
inline void ReconstructBlock(const CMacroblockPrediction& p, int32_t i, const int16_t* residual) {
    switch (p.kind) {
        case CMacroblockPrediction::kIntra:
            ReconstructBlockOf<CMacroblockPrediction::kIntra>(p, i, residual);
            break;
        case CMacroblockPrediction::kSingle:
            ReconstructBlockOf<CMacroblockPrediction::kSingle>(p, i, residual);
            break;
        case CMacroblockPrediction::kBidirectional:
            ReconstructBlockOf<CMacroblockPrediction::kBidirectional>(p, i, residual);
            break;
    }
}

// What a run of skipped B macroblocks predicts with, in both modes: the
// previous macroblock's directions with the current predictors, full-pel
// ones doubled into half-pel units as for coded macroblocks. With neither
// direction known yet (no non-intra macroblock so far), the newer reference
// unmoved, as a P picture skip would copy it.
struct CSkippedBVectors {
    MotionVector forward;
    MotionVector backward;
    bool useForward;
    bool useBackward;
};
CSkippedBVectors SkippedBVectors(const CPictureState& picture, const CMacroblockState& macroblock);

// Skipped macroblocks first to last (addresses), all six blocks. P: a copy of
// the newest reference. B: the previous macroblock's directions with the
// current predictors.
void SkipPMacroblocks(const CReconstruction& r, int32_t first, int32_t last);
void SkipBMacroblocks(const CReconstruction& r, const CMacroblockState& macroblock, int32_t first,
                      int32_t last);

// Fills `out` (size x size samples, row stride size) from a reference plane.
void BuildPrediction(const CVideoDsp& dsp, const uint8_t* plane, int32_t x, int32_t y, int32_t stride,
                     int32_t fullX, int32_t fullY, int32_t halfX, int32_t halfY, int32_t size, uint8_t* out);

}  // namespace quon
