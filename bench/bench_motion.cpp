// Reconstruction over every block of a 352 x 288 picture: intra store, single-direction
// prediction with and without half-pel offsets, bidirectional prediction, and skipped
// macroblocks of P and B pictures.
#include <benchmark/benchmark.h>

#include "bench_common.h"

namespace {

using kelvra_bench::CDecoderBench;
using quon::MotionVector;

// 352 / 16 = 22 and 288 / 16 = 18, which makes 396 macroblocks a picture.
constexpr uint32_t kMbWidth = 22, kMbHeight = 18, kMacroblocks = kMbWidth * kMbHeight;

enum class Kind { Intra, Forward, Bidirectional };

// Small residuals in the macroblock's block, as coded blocks add them.
void FillResidual(CDecoderBench& bench) {
    // The pattern repeats every three coefficients: k = 0, 1, 2 give -10, -3, 4, and k = 3 gives
    // -10 again.
    for (int k = 0; k < 64; ++k)
        bench.macroblock.block[k] = static_cast<int16_t>((k * 7) % 21 - 10);
}

// One block through the block operations: an intra store of the macroblock's
// block, or a prediction with `residual` added.
inline void ReconstructByBlock(const quon::CReconstruction& r, Kind kind, int32_t address, int32_t i,
                               MotionVector forward, MotionVector backward, const int16_t* block,
                               const int16_t* residual) {
    // An intra store takes `block` and ignores both vectors and `residual`; the predictions ignore
    // `block` and see coded data only through `residual`.
    if (kind == Kind::Intra)
        quon::StoreIntra(r, address, i, block);
    else if (kind == Kind::Forward)
        quon::PredictForward(r, address, i, forward, residual);
    else
        quon::PredictBidirectional(r, address, i, forward, backward, residual);
}

void RunBlocks(benchmark::State& state, Kind kind, MotionVector forward, MotionVector backward, bool coded) {
    // The picture type is 3 for bidirectional prediction and 2 for the other kinds, the intra
    // store included.
    CDecoderBench bench(kMbWidth, kMbHeight, kind == Kind::Bidirectional ? 3 : 2);
    FillResidual(bench);
    const quon::CReconstruction r = bench.Reconstruction();
    const int16_t* block = bench.macroblock.block;
    // A null residual stands for an uncoded block, which is prediction alone. For Kind::Intra the
    // flag changes nothing, as the block is passed separately.
    const int16_t* residual = coded ? block : nullptr;
    for (auto _ : state) {
        for (uint32_t a = 0; a < kMacroblocks; ++a) {
            const int32_t address = static_cast<int32_t>(a);
            for (int32_t i = 0; i < 6; ++i)
                ReconstructByBlock(r, kind, address, i, forward, backward, block, residual);
        }
        benchmark::DoNotOptimize(bench.current->y);
    }
    // An item is one block: 396 macroblocks of six blocks (four luma, two chroma) make 2376 items
    // an iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMacroblocks * 6);
}

void BM_StoreIntra(benchmark::State& state) {
    RunBlocks(state, Kind::Intra, {}, {}, true);
}
void BM_PredictForwardFullPel(benchmark::State& state) {
    // Vector components count half samples, so the even values 4 and -6 move luma by 2 and -3
    // whole samples.
    RunBlocks(state, Kind::Forward, {4, -6}, {}, false);
}
void BM_PredictForwardHalfPel(benchmark::State& state) {
    // Both components are odd, so luma is interpolated horizontally and vertically.
    RunBlocks(state, Kind::Forward, {3, 5}, {}, false);
}
void BM_PredictForwardHalfPelCoded(benchmark::State& state) {
    // The same vector as the uncoded case, so the gap between the two results is the cost of
    // adding the residual.
    RunBlocks(state, Kind::Forward, {3, 5}, {}, true);
}
void BM_PredictForwardOutside(benchmark::State& state) {
    // Every block reads past an edge: the clamped path.
    RunBlocks(state, Kind::Forward, {-400, 400}, {}, false);
}
void BM_PredictBidirectional(benchmark::State& state) {
    RunBlocks(state, Kind::Bidirectional, {3, 5}, {-2, 7}, true);
}

// The same blocks through the per-macroblock path the decoder takes away from
// the picture's edges: the places and kernels prepared once a macroblock
// (edge macroblocks fall back to the block operations above).
void RunPrepared(benchmark::State& state, Kind kind, MotionVector forward, MotionVector backward,
                 bool coded) {
    // The set-up matches RunBlocks, so a result here can be held against its counterpart there.
    // Kind::Intra must not be passed: whatever is not bidirectional is prepared as a single
    // prediction.
    CDecoderBench bench(kMbWidth, kMbHeight, kind == Kind::Bidirectional ? 3 : 2);
    FillResidual(bench);
    const quon::CReconstruction r = bench.Reconstruction();
    const int16_t* block = bench.macroblock.block;
    const int16_t* residual = coded ? block : nullptr;
    // Used by the single-direction case alone; PrepareBidirectional is given two vectors and no
    // picture.
    quon::CPictureBuffer* reference = r.picture.futurePicture;
    for (auto _ : state) {
        for (uint32_t a = 0; a < kMacroblocks; ++a) {
            const int32_t address = static_cast<int32_t>(a);
            quon::CMacroblockPrediction p;
            // Preparation happens inside the timed loop, once for six blocks, so its cost is part
            // of the result. When it returns false, `p` is not used and all six blocks of the
            // macroblock take the fallback.
            const bool direct = kind == Kind::Bidirectional
                                    ? quon::PrepareBidirectional(r, address, forward, backward, &p)
                                    : quon::PrepareSingle(r, address, reference, forward, &p);
            for (int32_t i = 0; i < 6; ++i) {
                if (direct)
                    quon::ReconstructBlock(p, i, residual);
                else
                    ReconstructByBlock(r, kind, address, i, forward, backward, block, residual);
            }
        }
        benchmark::DoNotOptimize(bench.current->y);
    }
    // Counts blocks as RunBlocks does, which keeps the items per second comparable.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMacroblocks * 6);
}

void BM_PreparedForwardFullPel(benchmark::State& state) {
    RunPrepared(state, Kind::Forward, {4, -6}, {}, false);
}
void BM_PreparedForwardHalfPel(benchmark::State& state) {
    RunPrepared(state, Kind::Forward, {3, 5}, {}, false);
}
void BM_PreparedForwardHalfPelCoded(benchmark::State& state) {
    RunPrepared(state, Kind::Forward, {3, 5}, {}, true);
}
void BM_PreparedBidirectionalUncoded(benchmark::State& state) {
    // The vectors equal those of the coded case below; only the residual is left out.
    RunPrepared(state, Kind::Bidirectional, {3, 5}, {-2, 7}, false);
}
void BM_PreparedBidirectional(benchmark::State& state) {
    RunPrepared(state, Kind::Bidirectional, {3, 5}, {-2, 7}, true);
}

// `B` chooses the picture type and the skip function: true for the skips of a B picture, false for
// those of a P picture.
template <bool B>
void RunSkips(benchmark::State& state) {
    CDecoderBench bench(kMbWidth, kMbHeight, B ? 3 : 2);
    // A skipped macroblock in a B picture repeats the directions and vectors of the one before it.
    // No macroblock is decoded here, so that state is set by hand; the P variant is not given it.
    bench.macroblock.previousForward = bench.macroblock.previousBackward = 1;
    bench.macroblock.forwardPredictor = {3, 1};
    bench.macroblock.backwardPredictor = {-2, 5};
    const quon::CReconstruction r = bench.Reconstruction();
    for (auto _ : state) {
        // A single call covers the whole picture, addresses 0 to 395.
        if (B)
            quon::SkipBMacroblocks(r, bench.macroblock, 0, static_cast<int32_t>(kMacroblocks) - 1);
        else
            quon::SkipPMacroblocks(r, 0, static_cast<int32_t>(kMacroblocks) - 1);
        benchmark::DoNotOptimize(bench.current->y);
    }
    // An item is a macroblock here, not a block, so multiply by six before comparing with the
    // block benchmarks.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMacroblocks);
}

void BM_SkipPMacroblocks(benchmark::State& state) {
    RunSkips<false>(state);
}
void BM_SkipBMacroblocks(benchmark::State& state) {
    RunSkips<true>(state);
}

BENCHMARK(BM_StoreIntra);
BENCHMARK(BM_PredictForwardFullPel);
BENCHMARK(BM_PredictForwardHalfPel);
BENCHMARK(BM_PredictForwardHalfPelCoded);
BENCHMARK(BM_PredictForwardOutside);
BENCHMARK(BM_PredictBidirectional);
BENCHMARK(BM_PreparedForwardFullPel);
BENCHMARK(BM_PreparedForwardHalfPel);
BENCHMARK(BM_PreparedForwardHalfPelCoded);
BENCHMARK(BM_PreparedBidirectionalUncoded);
BENCHMARK(BM_PreparedBidirectional);
BENCHMARK(BM_SkipPMacroblocks);
BENCHMARK(BM_SkipBMacroblocks);

}  // namespace
