// Block layer on hand-made bits: coefficient code words with the escape, DC
// prediction, dequantisation with the parity step and the 16-bit wrap, the bounds a
// corrupt block stays in, and the choice of transform.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mpeg/video/idct.h"
#include "mpeg/video/tables.h"
#include "mpeg/video/vlc_tables.h"
#include "test_macroblock_fixture.h"

namespace {

using namespace kelvra_test;

struct CoefficientCase {
    const char* bits;
    bool first;  // dct_coeff_first, else dct_coeff_next
    int32_t run, level;
    size_t consumed;
};

TEST(DecodeCoefficient, CodeWordsEscapesAndMarkers) {
    const CoefficientCase cases[] = {
        {"1 0", true, 0, 1, 2},
        {"1 1", true, 0, -1, 2},
        {"11 0", false, 0, 1, 3},
        {"10", false, quon::decodedRunEndOfBlock, 0, 0},  // end of block: nothing consumed
        {"011 1", false, 1, -1, 4},
        {"0010 0111 0", false, 10, 1, 9},
        {"0000 0010 10 0", true, 0, 7, 11},
        {"0000 0011 11 1", false, 4, -2, 11},
        {"0000 0001 1101 1", false, 0, -8, 13},
        {"0000 0000 0111 11 0", false, 0, 16, 15},
        {"0000 0000 0001 1011 0", false, 31, 1, 17},  // a longest code word
        // Escape: 6-bit run, then an 8-bit level, or 0x00 / 0x80 and a second byte.
        {"0000 01 000011 0000 0000 1100 1000", false, 3, 200, 28},
        {"0000 01 000000 1000 0000 0011 1000", true, 0, -200, 28},
        {"0000 01 111111 1111 1011", false, 63, -5, 20},
        {"0000 01 000101 0000 0101", true, 5, 5, 20},
        {"0000 01 000001 0111 1111", false, 1, 127, 20},
        {"0000 01 000001 1000 0001", false, 1, -127, 20},
        // Twelve zeros start no code word: the invalid marker, level 63, 17 bits.
        {"0000 0000 0000 0000 0000", false, quon::decodedRunInvalid, 63, 17},
    };
    for (const CoefficientCase& c : cases) {
        CPictureDecoderFixture f(1, 1, kI);
        BitWriter w;
        Code(w, c.bits);
        w.Bits(0, 32);
        f.Load(w);
        const quon::RunLevel rl = quon::DecodeCoefficient(
            f.bitReader, c.first ? quon::coefficientFirstLookup.data() : quon::coefficientNextLookup.data());
        EXPECT_EQ(rl.run, c.run) << c.bits;
        EXPECT_EQ(rl.level, c.level) << c.bits;
        EXPECT_EQ(f.BitsConsumed(), c.consumed) << c.bits;
    }
}

// Decodes one block's coefficients from `bits` (followed by zero bits).
struct DecodedBlock {
    int32_t nonZero;
    int32_t last;
    size_t consumed;
    int16_t coefficients[64];
};

DecodedBlock DecodeOne(CPictureDecoderFixture& f, int32_t index, BitWriter& w) {
    w.Bits(0, 32);
    f.Load(w);
    DecodedBlock d{};
    d.nonZero = f.DecodeBlockCoefficients(index, &d.last);
    d.consumed = f.BitsConsumed();
    std::memcpy(d.coefficients, f.macroblock.block, sizeof d.coefficients);
    return d;
}

struct DequantCase {
    bool intra;
    uint8_t matrix;  // every entry of the matrix in use
    uint32_t scale;
    const char* coefficient;  // one code word, with sign, at scan position 1 (raster 1)
    int16_t expected;
};

TEST(DecodeBlock, DequantisationWithTheParityStepAndTheSixteenBitWrap) {
    const DequantCase cases[] = {
        // Intra: (2 * level * scale * matrix) / 16, then even values step toward zero.
        {true, 16, 1, "11 1", -1},  // -32 / 16 = -2 -> -1
        {true, 19, 1, "11 0", 1},   // 38 / 16 = 2 -> 1
        {true, 19, 1, "11 1", -1},  // -38 / 16 = -2 -> -1
        {true, 27, 1, "11 0", 3},   // 54 / 16 = 3
        {true, 16, 0, "11 0", 0},   // a quantiser scale of 0 dequantises to 0
        // 2 * 255 * 31 * 255 / 16 = 251971, kept as its low 16 bits.
        {true, 255, 31, "0000 01 000000 0000 0000 1111 1111", -10173},
        // Non-intra: ((2 * level + sign) * matrix * scale) / 16.
        {false, 16, 1, "11 0", 3},
        {false, 16, 1, "11 1", -3},
        {false, 16, 2, "0100 0", 9},                                 // level 2: 80 / 16 = 10 -> 9
        {false, 16, 1, "0000 01 000000 0000 0000 1100 1000", 401},   // escape level 200
        {false, 16, 1, "0000 01 000000 1000 0000 0011 1000", -401},  // escape level -200
        {false, 16, 1, "0000 01 000000 1111 1011", -11},             // escape level -5
    };
    for (const DequantCase& c : cases) {
        CPictureDecoderFixture f(1, 1, kI);
        f.macroblock.macroblockIntra = c.intra;
        f.slice.quantiserScale = c.scale;
        std::memset(c.intra ? f.sequence.intraMatrix : f.sequence.nonIntraMatrix, c.matrix, 64);
        BitWriter w;
        if (c.intra)
            Code(w, "100 ");  // DC size 0
        else
            Code(w, "1 0 ");  // run 0 level 1 at raster 0
        Code(w, c.coefficient);
        Code(w, "10");
        const DecodedBlock d = DecodeOne(f, 0, w);
        EXPECT_EQ(d.coefficients[1], c.expected) << c.coefficient << " matrix " << int{c.matrix};
    }
}

struct DcCase {
    int32_t index;
    int32_t address, lastIntra;
    int16_t predictor;  // of the block's component, before
    const char* bits;   // size code word and differential
    int16_t dc;
};

TEST(DecodeBlock, DcPredictionAndItsReset) {
    const DcCase cases[] = {
        {0, 5, 4, 800, "101 101", 800 + 8 * 5},   // previous macroblock intra: predicted
        {0, 5, 4, 800, "101 010", 800 - 8 * 5},   // top bit 0: negative
        {0, 5, 3, 800, "101 101", 1024 + 8 * 5},  // gap: reset to 1024
        {0, 0, -2, 800, "100", 1024},             // first intra macroblock of a slice
        {1, 5, 3, 900, "01 11", 900 + 8 * 3},     // blocks 1-3 always continue
        {3, 0, -2, 900, "00 0", 900 - 8},
        {4, 5, 3, 500, "10 01", 1024 - 8 * 2},  // chrominance resets too
        {5, 5, 4, 500, "10 01", 500 - 8 * 2},
        {0, 5, 4, 0, "1111 110 1111 1111", 8 * 255},
        {5, 5, 4, 2040, "1111 1110 0000 0000", 2040 - 8 * 255},
    };
    for (const DcCase& c : cases) {
        CPictureDecoderFixture f(8, 1, kI);
        f.macroblock.macroblockIntra = 1;
        f.macroblock.macroblockAddress = c.address;
        f.macroblock.lastIntraAddress = c.lastIntra;
        const int component = c.index < 4 ? 0 : c.index - 3;
        f.macroblock.dcPredictor[component] = c.predictor;
        BitWriter w;
        Code(w, c.bits);
        Code(w, "10");
        const DecodedBlock d = DecodeOne(f, c.index, w);
        EXPECT_EQ(d.coefficients[0], c.dc) << c.bits << " block " << c.index;
        EXPECT_EQ(f.macroblock.dcPredictor[component], c.dc) << c.bits;
        EXPECT_EQ(d.nonZero, c.dc != 0 ? 1 : 0);
    }
}

// Every size code word of both components with every differential: a
// leading 0 makes it negative.
TEST(DecodeBlock, EveryDcSizeWithEveryDifferential) {
    const char* const luminance[] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"};
    const char* const chrominance[] = {"00",    "01",     "10",      "110",     "1110",
                                       "11110", "111110", "1111110", "11111110"};
    for (int32_t index : {0, 4}) {
        for (int size = 0; size <= 8; ++size) {
            for (int32_t bits = 0; bits < (1 << size); ++bits) {
                const int32_t differential =
                    size == 0 || bits >= (1 << (size - 1)) ? bits : bits + 1 - (1 << size);
                CPictureDecoderFixture f(1, 1, kI);
                f.macroblock.macroblockIntra = 1;
                f.macroblock.macroblockAddress = 0;  // the predictors restart at 1024
                BitWriter w;
                Code(w, index == 0 ? luminance[size] : chrominance[size]);
                w.Bits(static_cast<uint32_t>(bits), size);
                Code(w, "10");
                const size_t written = w.BitCount();
                const DecodedBlock d = DecodeOne(f, index, w);
                ASSERT_EQ(d.coefficients[0], 1024 + 8 * differential)
                    << "block " << index << " size " << size;
                ASSERT_EQ(d.consumed, written) << "block " << index << " size " << size;
            }
        }
    }
}

TEST(DecodeBlock, IntraBlockWithOnlyADcOfSizeZeroIsFlat128) {
    CPictureDecoderFixture f(1, 1, kI);
    f.macroblock.macroblockIntra = 1;
    f.macroblock.macroblockAddress = 0;
    BitWriter w;
    Code(w, "100 10");
    w.Bits(0, 32);
    f.Load(w);
    f.DecodeBlock(0);
    for (int16_t v : f.macroblock.block)
        ASSERT_EQ(v, 128);
    EXPECT_EQ(f.BitsConsumed(), 5u);
}

TEST(DecodeBlock, InvalidDcSizeReadsAsSizeZero) {
    // Seven (luminance) or eight (chrominance) ones: no bit is taken for the DC; the
    // coefficient loop reads on from there.
    for (int32_t index : {0, 4}) {
        CPictureDecoderFixture f(1, 1, kI);
        f.macroblock.macroblockIntra = 1;
        f.macroblock.macroblockAddress = 0;
        BitWriter w;
        Code(w, index == 0 ? "1111 111" : "1111 1111");
        Code(w, "0 10");
        const DecodedBlock d = DecodeOne(f, index, w);
        EXPECT_EQ(d.coefficients[0], 1024) << index;
        EXPECT_LT(d.consumed, 64u) << index;
    }
}

TEST(DecodeBlock, CorruptBlockWithoutEndOfBlockStopsAfterSixtyFourCoefficients) {
    struct Case {
        bool intra;
        size_t consumed;
    };
    // Intra: DC size 0 (3 bits) and 63 code words; non-intra: 1s and 63 more. Then the
    // two bits an end of block would take.
    const Case cases[] = {{true, 3 + 63 * 3 + 2}, {false, 2 + 63 * 3 + 2}};
    for (const Case& c : cases) {
        CPictureDecoderFixture f(1, 1, kI);
        f.macroblock.macroblockIntra = c.intra;
        f.macroblock.macroblockAddress = 0;
        BitWriter w;
        Code(w, c.intra ? "100" : "1 0");
        for (int k = 0; k < 200; ++k)
            Code(w, "11 0");
        const DecodedBlock d = DecodeOne(f, 0, w);
        EXPECT_EQ(d.consumed, c.consumed) << c.intra;
    }
}

TEST(DecodeBlock, CorruptBlockAtTheEndOfTheDataStaysInsideTheBufferedWords) {
    // Three words of data and no end of block: the block decodes into the last
    // word and stops once its position has left the data, inside the zero word
    // that marks the end, instead of reading on into the buffer.
    for (bool intra : {true, false}) {
        CPictureDecoderFixture f(1, 1, kI);
        f.macroblock.macroblockIntra = intra;
        f.macroblock.macroblockAddress = 0;
        BitWriter w;
        Code(w, intra ? "100" : "1 0");
        while (w.BitCount() < 96 - 3)
            Code(w, "11 0");
        f.Load(w);
        int32_t last = 0;
        f.DecodeBlockCoefficients(0, &last);
        EXPECT_LT(f.BitsConsumed(), 96u + 32u) << intra;
        EXPECT_GE(f.bitReader.wordsRemaining, 0) << intra;
    }
}

TEST(DecodeBlock, OneNonZeroCoefficientTakesTheSingleCoefficientTransform) {
    // Matrix 1 makes the level-1 coefficient at raster 8 dequantise to 0: the block
    // still has one non-zero coefficient (3 at raster 1). 3 at raster 1 is a case where
    // the shortcut and the full transform differ, so the output tells which ran.
    CPictureDecoderFixture f(1, 1, kP);
    f.macroblock.macroblockIntra = 0;
    std::memset(f.sequence.nonIntraMatrix, 1, 64);
    f.sequence.nonIntraMatrix[1] = 16;
    BitWriter w;
    Code(w, "011 0  11 0  10");  // run 1 level 1 (raster 1), run 0 level 1 (raster 8), end
    w.Bits(0, 32);
    f.Load(w);
    f.DecodeBlock(0);
    int16_t single[64] = {};
    int16_t full[64] = {};
    single[1] = full[1] = 3;
    quon::InverseDctSingle(single, 1);
    quon::InverseDct(full);
    ASSERT_NE(std::memcmp(single, full, sizeof single), 0);
    EXPECT_EQ(std::memcmp(f.macroblock.block, single, sizeof single), 0);
}

TEST(DecodeBlock, EscapedRunsOfSixtyTwoAndSixtyThreeAreCoefficients) {
    // The only AC coefficient at the last scan position: run 62 after an intra DC,
    // run 63 as the first coefficient of a non-intra block. Both are escapes, and the
    // block goes on to its end of block.
    struct Case {
        bool intra;
        const char* bits;
        int16_t last;  // the coefficient at raster 63
        size_t consumed;
    };
    const Case cases[] = {
        {true, "100 0000 01 111110 0000 0001 10", 9, 3 + 20 + 2},  // 2 * 83 / 16 = 10 -> 9
        {false, "0000 01 111111 0000 0001 10", 3, 20 + 2},
    };
    for (const Case& c : cases) {
        CPictureDecoderFixture f(1, 1, kI);
        f.macroblock.macroblockIntra = c.intra;
        f.macroblock.macroblockAddress = 0;
        BitWriter w;
        Code(w, c.bits);
        const DecodedBlock d = DecodeOne(f, 0, w);
        EXPECT_EQ(d.coefficients[63], c.last) << c.bits;
        EXPECT_EQ(d.consumed, c.consumed) << c.bits;
    }
}

TEST(DecodeBlock, ScanPositionsWrapInsideTheBlock) {
    // Non-intra: run 63 then run 0 twice: scan 63, then 64 and 65 wrap to 0 and 1.
    CPictureDecoderFixture f(1, 1, kP);
    f.macroblock.macroblockIntra = 0;
    BitWriter w;
    Code(w, "0000 01 111111 0000 0001  11 0  11 0  10");
    const DecodedBlock d = DecodeOne(f, 0, w);
    EXPECT_EQ(d.coefficients[63], 3);
    EXPECT_EQ(d.coefficients[0], 3);
    EXPECT_EQ(d.coefficients[1], 3);
    EXPECT_EQ(d.nonZero, 3);
}

// The block loop against one code word at a time: random blocks of short, long
// and escaped code words (levels of 0 among them), intra and non-intra, under
// matrices and scales whose weights are all at least 8 and ones that are not,
// with room for the bit cache after them and without. The reference places
// each pair through the zigzag scan and dequantises it as written here, so a
// wrong entry of the repacked tables or of the weights shows as a difference.
TEST(DecodeBlock, RandomBlocksMatchDecodingOneCodeWordAtATime) {
    // Code words of dct_coeff_next without their sign bit.
    const char* const words[] = {
        "11",
        "011",
        "0100",
        "0101",
        "0010 1",
        "0011 1",
        "0011 0",
        "0001 10",
        "0001 11",
        "0001 01",
        "0001 00",
        "0000 110",
        "0000 100",
        "0000 111",
        "0000 101",
        "0010 0110",
        "0010 0001",
        "0010 0101",
        "0010 0100",
        "0010 0111",
        "0010 0011",
        "0000 0011 11",
        "0000 0001 1101",
        "0000 0000 0111 11",
        "0000 0000 0001 1011",
    };
    struct Config {
        bool intra;
        uint32_t scale;
        int matrixLow, matrixHigh;  // entries drawn from this range
    };
    const Config configs[] = {
        {true, 1, 8, 8},    {true, 3, 8, 255}, {true, 31, 200, 255}, {true, 1, 1, 7},    {true, 0, 16, 16},
        {false, 1, 16, 16}, {false, 5, 8, 80}, {false, 1, 1, 7},     {false, 0, 16, 16}, {false, 2, 1, 255},
    };
    std::mt19937 random(1511);
    for (const Config& config : configs) {
        for (int round = 0; round < 60; ++round) {
            const bool padded = round % 2 == 0;
            CPictureDecoderFixture f(1, 1, config.intra ? kI : kP);
            CPictureDecoderFixture reference(1, 1, config.intra ? kI : kP);
            uint8_t matrix[64];
            for (uint8_t& m : matrix)
                m = static_cast<uint8_t>(
                    std::uniform_int_distribution<int>(config.matrixLow, config.matrixHigh)(random));
            for (CPictureDecoderFixture* x : {&f, &reference}) {
                x->macroblock.macroblockIntra = config.intra;
                x->slice.quantiserScale = config.scale;
                x->macroblock.macroblockAddress = 0;  // the DC predictor restarts at 1024
                std::memcpy(config.intra ? x->sequence.intraMatrix : x->sequence.nonIntraMatrix, matrix, 64);
            }
            BitWriter w;
            Code(w, config.intra ? "100" : "1");  // DC size 0, or run 0 level 1 of the first table
            if (!config.intra)
                w.Bits(random() & 1, 1);
            const int count = std::uniform_int_distribution<int>(0, 70)(random);
            for (int i = 0; i < count; ++i) {
                const uint32_t kind = random() % 16;
                if (kind < 12) {
                    Code(w, words[random() % std::size(words)]);
                    w.Bits(random() & 1, 1);
                } else {
                    Code(w, "0000 01");
                    w.Bits(random() % 64, 6);
                    const int level = kind == 12 ? 0 : std::uniform_int_distribution<int>(-255, 255)(random);
                    if (level >= 1 && level <= 127)
                        w.Bits(static_cast<uint32_t>(level), 8);
                    else if (level <= -1 && level >= -127)
                        w.Bits(static_cast<uint32_t>(level + 256), 8);
                    else if (level >= 0)
                        w.Bits(0, 8).Bits(static_cast<uint32_t>(level), 8);
                    else
                        w.Bits(0x80, 8).Bits(static_cast<uint32_t>(level + 256), 8);
                }
            }
            Code(w, "10");
            w.Bits(0, 32);
            if (padded)
                for (int i = 0; i < 64; ++i)
                    w.Bits(0, 32);
            const std::vector<uint8_t> bytes = w.Take();
            f.Load(bytes);
            reference.Load(bytes);

            int32_t last = -1;
            const int32_t nonZero = f.DecodeBlockCoefficients(0, &last);

            quon::CBitReader& r = reference.bitReader;
            int16_t expected[64] = {};
            int32_t expectedNonZero = 0, expectedLast = 0, position = 0, codeWords = 0;
            auto place = [&](int32_t run, int32_t level) {
                position += run;
                const int n = quon::zigzagScan[position & 63];
                const int32_t weight = static_cast<int32_t>(config.scale * matrix[n]);
                const int32_t magnitude = level < 0 ? -level : level;
                const int32_t factor =
                    config.intra ? 2 * magnitude : 2 * magnitude + (magnitude != 0 ? 1 : 0);
                int32_t x = factor * weight / 16;
                if (x % 2 == 0 && x != 0)
                    x -= 1;
                expected[n] = static_cast<int16_t>(level < 0 ? -x : x);
                if (expected[n] != 0) {
                    ++expectedNonZero;
                    expectedLast = n;
                }
                ++codeWords;
            };
            if (config.intra) {
                r.SkipBits(3);
                expected[0] = 1024;  // DC size 0 from the restarted predictor
                expectedNonZero = 1;
                codeWords = 1;  // the DC takes the place of one
            } else {
                place(0, r.GetBits(2) == 3 ? -1 : 1);
            }
            while (codeWords < 64) {
                const quon::RunLevel c = quon::DecodeCoefficient(r, quon::coefficientNextLookup.data());
                if (c.run >= quon::decodedRunEndOfBlock)
                    break;
                place(c.run + 1, c.level);
            }
            r.SkipBits(2);

            const std::string where =
                "config " + std::to_string(&config - configs) + " round " + std::to_string(round);
            EXPECT_EQ(0, std::memcmp(f.macroblock.block, expected, sizeof expected)) << where;
            EXPECT_EQ(nonZero, expectedNonZero) << where;
            if (expectedNonZero == 1) {
                EXPECT_EQ(last, expectedLast) << where;
            }
            EXPECT_EQ(f.BitsConsumed(), reference.BitsConsumed()) << where;
        }
    }
}

}  // namespace
