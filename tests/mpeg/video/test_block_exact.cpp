// The exact mode's dequantisation on hand-made bits: the same arithmetic and
// parity step as the fast mode, then saturation to [-2048, 2047] where the
// fast mode keeps the low 16 bits.
#include <gtest/gtest.h>

#include <cstring>

#include "mpeg/video/block.h"
#include "test_macroblock_fixture.h"

namespace {

using namespace kelvra_test;

struct SaturationCase {
    bool intra;
    uint8_t matrix;  // every entry of the matrix in use
    uint32_t scale;
    const char* coefficient;  // one code word, with sign, at scan position 1 (raster 1)
    int16_t fast;             // the fast mode's value
    int16_t exact;
};

TEST(DecodeSaturatedBlock, DequantisationSaturatesAfterTheParityStep) {
    const SaturationCase cases[] = {
        // Inside the range both modes agree, parity step included.
        {true, 16, 1, "11 1", -1, -1},
        {true, 27, 1, "11 0", 3, 3},
        {false, 16, 2, "0100 0", 9, 9},
        {false, 16, 1, "0000 01 000000 1000 0000 0011 1000", -401, -401},
        // 2 * 255 * 31 * 255 / 16 = 251971: the low 16 bits, or 2047.
        {true, 255, 31, "0000 01 000000 0000 0000 1111 1111", -10173, 2047},
        // Its negative: -251971 -> 10173, or -2048.
        {true, 255, 31, "0000 01 000000 1000 0000 0000 0001", 10173, -2048},
        // 2 * 127 * 8 * 16 / 16 = 2032 -> 2031 stays; with scale 9: 2286 -> 2285 -> 2047.
        {true, 16, 8, "0000 01 000000 0111 1111", 2031, 2031},
        {true, 16, 9, "0000 01 000000 0111 1111", 2285, 2047},
        // Non-intra: (2 * 200 + 1) * 16 * 6 / 16 = 2406 -> 2405 -> 2047; negative -> -2048.
        {false, 16, 6, "0000 01 000000 0000 0000 1100 1000", 2405, 2047},
        {false, 16, 6, "0000 01 000000 1000 0000 0011 1000", -2405, -2048},
        // Exactly at the ends: (2 * 85 + 1) * 16 * 12 / 16 = 2052 -> 2051 -> 2047.
        {false, 16, 12, "0000 01 000000 0101 0101", 2051, 2047},
        // A short code word (run 0, level 4) beyond the range: 2 * 4 * 255 * 31 / 16 = 3952 -> 3951.
        {true, 255, 31, "0000 110 0", 3951, 2047},
        {true, 255, 31, "0000 110 1", -3951, -2048},
        // Non-intra: (2 * 4 + 1) * 255 * 31 / 16 = 4446 -> 4445.
        {false, 255, 31, "0000 110 0", 4445, 2047},
        // Weights too small for any short code word to reach 2048, an escape still saturates.
        {false, 40, 10, "0000 01 000000 0000 0000 1100 1000", 10025, 2047},
    };
    for (const SaturationCase& c : cases) {
        for (bool exact : {false, true}) {
            CPictureDecoderFixture f(1, 1, kI);
            CPictureDecoderFixture& d = f;
            d.macroblock.macroblockIntra = c.intra;
            d.slice.quantiserScale = c.scale;
            std::memset(c.intra ? d.sequence.intraMatrix : d.sequence.nonIntraMatrix, c.matrix, 64);
            BitWriter w;
            Code(w, c.intra ? "100 " : "1 0 ");  // DC size 0, or run 0 level 1 at raster 0
            Code(w, c.coefficient);
            Code(w, "10");
            w.Bits(0, 32);
            f.Load(w);
            int32_t last = 0;
            const int32_t nonZero = exact ? quon::DecodeSaturatedBlockCoefficients(
                                                d.bitReader, d.sequence, d.slice, d.macroblock, 0, &last)
                                          : quon::DecodeBlockCoefficients(d.bitReader, d.sequence, d.slice,
                                                                          d.macroblock, 0, &last);
            EXPECT_EQ(d.macroblock.block[1], exact ? c.exact : c.fast)
                << c.coefficient << " scale " << c.scale << (exact ? " exact" : " fast");
            EXPECT_EQ(last, 1);
            EXPECT_GE(nonZero, 1);
        }
    }
}

}  // namespace
