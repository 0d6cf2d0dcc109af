// Block decoding: run/level decoding, dequantisation and the transform, over a
// stream of 1000 blocks with a given number of coefficients each.
#include <benchmark/benchmark.h>

#include <random>

#include "bench_common.h"

namespace {

using kelvra_bench::CDecoderBench;

constexpr int kBlocks = 1000;

// Short and long code words of the coefficient table, without the sign bit:
// {code, length} for runs 0-1 so that blocks of up to 32 coefficients stay in range.
struct CodeWord {
    uint32_t bits;
    int length;
};
constexpr CodeWord kCodes[] = {
    {0b11, 2},       {0b011, 3},           {0b0100, 4},          {0b00101, 5},
    {0b000110, 6},   {0b0000110, 7},       {0b00100110, 8},      {0b0000001100, 10},
    {0b00100101, 8}, {0b000000011011, 12}, {0b0000000011010, 13}};

std::vector<uint32_t> MakeBlocks(bool intra, int coefficients) {
    std::mt19937 random(3);
    kelvra_test::BitWriter bits;
    for (int b = 0; b < kBlocks; ++b) {
        int k = 0;
        if (intra) {
            bits.Bits(0b101, 3);  // DC size 3
            bits.Bits(random() & 7, 3);
        } else {
            bits.Bits(0b1, 1);  // first coefficient: run 0, level 1
            bits.Bits(random() & 1, 1);
            k = 1;
        }
        for (; k < coefficients; ++k) {
            const CodeWord& c = kCodes[random() % std::size(kCodes)];
            bits.Bits(c.bits, c.length);
            bits.Bits(random() & 1, 1);
        }
        bits.Bits(0b10, 2);  // end of block
    }
    return kelvra_bench::Words(bits);
}

template <bool Transform>
void RunBlocks(benchmark::State& state, bool intra) {
    CDecoderBench bench(22, 18, intra ? 1 : 2);
    bench.Load(MakeBlocks(intra, static_cast<int>(state.range(0))));
    kelvra_bench::CDecoderBench& d = bench;
    d.macroblock.macroblockIntra = intra;
    d.macroblock.macroblockAddress = 1;
    d.macroblock.lastIntraAddress = 0;
    for (auto _ : state) {
        bench.Rewind();
        for (int b = 0; b < kBlocks; ++b) {
            if (Transform) {
                quon::DecodeBlock(d.bitReader, d.sequence, d.slice, d.macroblock, *d.sequence.dsp, b & 3);
            } else {
                int32_t last;
                benchmark::DoNotOptimize(quon::DecodeBlockCoefficients(d.bitReader, d.sequence, d.slice,
                                                                       d.macroblock, b & 3, &last));
            }
        }
        benchmark::DoNotOptimize(d.macroblock.block);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocks);
}

void BM_DecodeBlockNonIntra(benchmark::State& state) {
    RunBlocks<true>(state, false);
}
void BM_DecodeBlockIntra(benchmark::State& state) {
    RunBlocks<true>(state, true);
}
void BM_DecodeCoefficientsNonIntra(benchmark::State& state) {
    RunBlocks<false>(state, false);
}

BENCHMARK(BM_DecodeBlockNonIntra)->Arg(1)->Arg(4)->Arg(12)->Arg(32);
BENCHMARK(BM_DecodeBlockIntra)->Arg(4)->Arg(12)->Arg(32);
BENCHMARK(BM_DecodeCoefficientsNonIntra)->Arg(4)->Arg(12)->Arg(32);

}  // namespace
