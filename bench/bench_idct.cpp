// Inverse DCT: dense blocks, sparse low-frequency blocks (the common case of coded
// blocks), DC-only blocks, and the one-coefficient shortcut; each as the plain
// reference and as the kernel chosen for this CPU.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "mpeg/video/dsp.h"
#include "mpeg/video/idct.h"

namespace {

// 256 blocks with `count` non-zero coefficients in the first `spread` raster positions.
std::vector<int16_t> MakeBlocks(int count, int spread) {
    // The fixed seed makes each call return the same blocks, so the reference and the chosen
    // kernel of one density transform identical data.
    std::mt19937 random(1);
    std::vector<int16_t> blocks(256 * 64, 0);
    // Positions are drawn with replacement and a value may come out as 0, so `count` is an upper
    // limit per block. Values run from -200 to 200.
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < count; ++k)
            blocks[b * 64 + random() % spread] = static_cast<int16_t>(static_cast<int>(random() % 401) - 200);
    return blocks;
}

void RunInverseDct(benchmark::State& state, int count, int spread, void (*transform)(int16_t*)) {
    const std::vector<int16_t> source = MakeBlocks(count, spread);
    std::vector<int16_t> work(source.size());
    size_t b = 0;
    for (auto _ : state) {
        // Walks the 256 blocks in a ring: iteration 256 is back at block 0. The transform works in
        // place, so each turn first copies fresh coefficients from `source`; that copy is part of
        // the measured time.
        int16_t* block = &work[(b & 255) * 64];
        std::memcpy(block, &source[(b & 255) * 64], 64 * sizeof(int16_t));
        transform(block);
        benchmark::DoNotOptimize(block);
        ++b;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_InverseDctDense(benchmark::State& state) {
    RunInverseDct(state, 64, 64, quon::InverseDct);
}
void BM_InverseDctSparse(benchmark::State& state) {
    RunInverseDct(state, 6, 20, quon::InverseDct);
}
void BM_InverseDctDcOnly(benchmark::State& state) {
    // With a spread of 1 the drawn position is always 0, the DC coefficient.
    RunInverseDct(state, 1, 1, quon::InverseDct);
}
void BM_InverseDctDenseChosen(benchmark::State& state) {
    RunInverseDct(state, 64, 64, quon::VideoDsp().inverseDct);
}
void BM_InverseDctSparseChosen(benchmark::State& state) {
    RunInverseDct(state, 6, 20, quon::VideoDsp().inverseDct);
}

void BM_InverseDctSingle(benchmark::State& state) {
    std::mt19937 random(2);
    int16_t block[64] = {};
    for (auto _ : state) {
        // Draws 1 to 63, so the DC position is left out.
        const int n = 1 + static_cast<int>(random() % 63);
        // Clears what the previous turn left, so that block[n] is the only coefficient when the
        // shortcut runs.
        std::memset(block, 0, sizeof block);
        block[n] = 37;
        quon::InverseDctSingle(block, n);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_InverseDctDense);
BENCHMARK(BM_InverseDctSparse);
BENCHMARK(BM_InverseDctDcOnly);
BENCHMARK(BM_InverseDctDenseChosen);
BENCHMARK(BM_InverseDctSparseChosen);
BENCHMARK(BM_InverseDctSingle);

}  // namespace
