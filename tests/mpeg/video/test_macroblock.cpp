// Macroblock layer on hand-made bits: address increments, skipped macroblocks in P and
// B pictures, macroblock types, quantiser changes, motion codes and vectors.
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "test_macroblock_fixture.h"

namespace {

using namespace kelvra_test;
using quon::MotionVector;

// Six intra blocks with DC differential 0 and no AC coefficient.
BitWriter& EmptyIntraBlocks(BitWriter& w) {
    for (int i = 0; i < 4; ++i)
        Code(w, "100 10");
    for (int i = 0; i < 2; ++i)
        Code(w, "00 10");
    return w;
}

struct AddressCase {
    const char* bits;
    uint32_t mbWidth, mbHeight;
    int32_t start;  // macroblockAddress before the call
    int32_t address;
    bool decoded;
    size_t consumed;
};

TEST(DecodeMacroblock, AddressIncrementEscapesStuffingAndTheEndOfThePicture) {
    // A reserved picture type reads nothing after the increment.
    const AddressCase cases[] = {
        {"1", 4, 4, -1, 0, true, 1},
        {"0000 0001 000 0000 0001 000 1", 9, 9, -1, 66, true, 23},   // two escapes and 1: +67
        {"0000 0001 111 0000 0001 111 010", 4, 4, -1, 2, true, 25},  // stuffing has no effect
        {"0000 0011 000", 6, 6, -1, 32, true, 11},
        {"0010", 2, 2, -1, 4, false, 4},            // reaches mbWidth x mbHeight
        {"1", 2, 2, 2, 3, true, 1},                 // the last macroblock
        {"0000 0000 000", 2, 2, -1, -2, false, 0},  // invalid: nothing consumed, negative address
    };
    for (const AddressCase& c : cases) {
        CPictureDecoderFixture f(c.mbWidth, c.mbHeight, 5);
        f.macroblock.macroblockAddress = c.start;
        f.picture.previousAddress = c.start;
        BitWriter w;
        Code(w, c.bits);
        f.Load(w);
        EXPECT_EQ(f.DecodeMacroblock(), c.decoded) << c.bits;
        EXPECT_EQ(f.macroblock.macroblockAddress, c.address) << c.bits;
        EXPECT_EQ(f.BitsConsumed(), c.consumed) << c.bits;
    }
}

uint8_t Sample(uint32_t x, uint32_t y, int plane) {
    return static_cast<uint8_t>(x * 7 + y * 13 + plane * 50);
}

TEST(DecodeMacroblock, SkippedPMacroblocksCopyTheReferenceAndResetThePredictor) {
    CPictureDecoderFixture f(4, 1, kP);
    f.Pattern(*f.future, Sample);
    f.Fill(*f.current, 0, 0, 0);
    f.macroblock.macroblockAddress = f.picture.previousAddress = 0;
    f.macroblock.forwardPredictor = {5, 3};
    BitWriter w;
    Code(w, "010");      // increment 3: macroblocks 1 and 2 skipped
    Code(w, "001 1 1");  // forward motion, not coded, codes 0 and 0
    f.Load(w);
    ASSERT_EQ(f.DecodeMacroblock(), true);
    EXPECT_EQ(f.macroblock.forwardPredictor.x, 0);
    EXPECT_EQ(f.macroblock.forwardPredictor.y, 0);
    EXPECT_EQ(f.picture.previousAddress, 3);
    // The skipped ones and macroblock 3 (zero vector from the reset predictor) are copies.
    for (uint32_t a : {1u, 2u, 3u})
        EXPECT_EQ(f.Macroblock(*f.current, a), f.Macroblock(*f.future, a)) << a;
    EXPECT_EQ(f.Macroblock(*f.current, 0), std::vector<uint8_t>(384, 0));
}

struct PredictorCase {
    const char* name;
    const char* bits;  // after the increment 1
    MotionVector predictor;
};

TEST(DecodeMacroblock, PPictureForwardPredictor) {
    const PredictorCase cases[] = {
        {"intra resets", "0001 1", {0, 0}},
        {"no motion resets", "01 1010 10 10", {0, 0}},  // pattern 32: block 0 with run 0 level 1
        {"forward motion adds", "001 010 1", {6, 3}},
    };
    for (const PredictorCase& c : cases) {
        CPictureDecoderFixture f(2, 1, kP);
        f.macroblock.forwardPredictor = {5, 3};
        BitWriter w;
        Code(w, "1");
        Code(w, c.bits);
        if (std::string(c.name) == "intra resets")
            EmptyIntraBlocks(w);
        const size_t written = w.BitCount();
        f.Load(w);
        ASSERT_EQ(f.DecodeMacroblock(), true) << c.name;
        EXPECT_EQ(f.macroblock.forwardPredictor.x, c.predictor.x) << c.name;
        EXPECT_EQ(f.macroblock.forwardPredictor.y, c.predictor.y) << c.name;
        EXPECT_EQ(f.BitsConsumed(), written) << c.name;
    }
}

struct DirectionCase {
    bool forward, backward;
    uint8_t y, cb, cr;
};

TEST(DecodeMacroblock, SkippedBMacroblocksUseTheLastDirections) {
    const DirectionCase cases[] = {
        {true, false, 100, 50, 30},
        {false, true, 200, 150, 130},
        {true, true, 150, 100, 80},     // truncating average
        {false, false, 200, 150, 130},  // no direction known yet: futurePicture
    };
    for (const DirectionCase& c : cases) {
        CPictureDecoderFixture f(4, 1, kB);
        f.Fill(*f.past, 100, 50, 30);
        f.Fill(*f.future, 201, 151, 131);
        f.Fill(*f.current, 0, 0, 0);
        if (!c.forward)  // exact copies, no average
            f.Fill(*f.future, 200, 150, 130);
        f.macroblock.macroblockAddress = f.picture.previousAddress = 0;
        f.macroblock.previousForward = c.forward;
        f.macroblock.previousBackward = c.backward;
        f.macroblock.forwardPredictor = {4, 2};
        f.macroblock.backwardPredictor = {-6, 8};
        BitWriter w;
        Code(w, "010");     // macroblocks 1 and 2 skipped
        Code(w, "0001 1");  // intra
        EmptyIntraBlocks(w);
        f.Load(w);
        ASSERT_EQ(f.DecodeMacroblock(), true);
        for (uint32_t a : {1u, 2u}) {
            const std::vector<uint8_t> mb = f.Macroblock(*f.current, a);
            EXPECT_EQ(mb[0], c.y) << c.forward << c.backward;
            EXPECT_EQ(mb[255], c.y);
            EXPECT_EQ(mb[256], c.cb);
            EXPECT_EQ(mb[383], c.cr);
        }
        // The intra macroblock zeroes the predictors but keeps the directions.
        EXPECT_EQ(f.macroblock.previousForward, c.forward);
        EXPECT_EQ(f.macroblock.previousBackward, c.backward);
        EXPECT_EQ(f.macroblock.forwardPredictor.x, 0);
        EXPECT_EQ(f.macroblock.forwardPredictor.y, 0);
        EXPECT_EQ(f.macroblock.backwardPredictor.x, 0);
        EXPECT_EQ(f.macroblock.backwardPredictor.y, 0);
    }
}

struct SkipVectorCase {
    bool fullPel;
    MotionVector predictor;
    uint8_t skipped[2];  // luminance samples at x = 0 and 1 of a skipped macroblock
    uint8_t coded[2];    // the same in the forward-only macroblock that follows
};

TEST(DecodeMacroblock, SkippedBMacroblocksReuseThePredictorsAndTruncate) {
    // Columns alternate 10, 11: half-pel averages are 10.5, which skipped macroblocks
    // truncate and decoded ones round up.
    const SkipVectorCase cases[] = {
        {false, {1, 0}, {10, 10}, {11, 11}},
        {true, {1, 0}, {11, 10}, {11, 10}},  // doubled to a full sample
        {false, {0, 0}, {10, 11}, {10, 11}},
    };
    for (const SkipVectorCase& c : cases) {
        CPictureDecoderFixture f(4, 1, kB);
        f.Pattern(*f.past, [](uint32_t x, uint32_t, int) { return static_cast<uint8_t>(10 + (x & 1)); });
        f.macroblock.macroblockAddress = f.picture.previousAddress = 0;
        f.macroblock.previousForward = 1;
        f.macroblock.previousBackward = 0;
        f.picture.fullPelForward = c.fullPel;
        f.macroblock.forwardPredictor = c.predictor;
        BitWriter w;
        Code(w, "010");       // macroblocks 1 and 2 skipped
        Code(w, "0010 1 1");  // forward only, not coded, codes 0 and 0: the predictor again
        f.Load(w);
        ASSERT_EQ(f.DecodeMacroblock(), true);
        for (uint32_t a : {1u, 2u}) {
            const std::vector<uint8_t> mb = f.Macroblock(*f.current, a);
            EXPECT_EQ(mb[0], c.skipped[0]);
            EXPECT_EQ(mb[1], c.skipped[1]);
        }
        const std::vector<uint8_t> mb = f.Macroblock(*f.current, 3);
        EXPECT_EQ(mb[0], c.coded[0]);
        EXPECT_EQ(mb[1], c.coded[1]);
        EXPECT_EQ(f.macroblock.forwardPredictor.x, c.predictor.x);  // kept undoubled
        EXPECT_EQ(f.macroblock.forwardPredictor.y, c.predictor.y);
    }
}

struct VectorCase {
    int32_t f;
    bool fullPel;
    int32_t predictor, code, residual;
    int32_t vector, newPredictor;
};

TEST(ReconstructVector, FollowsTheStandardsRangeAndWrap) {
    const VectorCase cases[] = {
        {1, false, 15, 1, 0, -16, -16},  // leaves -16 ... 15: wraps by 32
        {1, false, -16, -1, 0, 15, 15},   {1, false, 3, 2, 0, 5, 5},
        {1, true, 3, 2, 0, 10, 5},  // full pel: doubled, the predictor is not
        {2, false, 0, 1, 0, 1, 1},  // complement f - 1 - r = 1
        {2, false, 0, 1, 1, 2, 2},        {2, false, 0, -1, 0, -1, -1},
        {2, false, 31, 1, 1, -31, -31},                               // range -32 ... 31
        {4, false, 10, -3, 2, -1, -1},    {4, false, 7, 0, 3, 7, 7},  // code 0 ignores the residual
        {8, true, -100, -4, 5, 252, 126},                             // range -128 ... 127: wraps by 256
    };
    for (const VectorCase& c : cases) {
        MotionVector predictor{c.predictor, c.predictor};
        const MotionVector v = quon::ReconstructVector({{c.code, c.code}, {c.residual, c.residual}},
                                                       {c.f, c.fullPel}, &predictor);
        EXPECT_EQ(v.x, c.vector) << "f " << c.f << " p " << c.predictor << " code " << c.code;
        EXPECT_EQ(v.y, c.vector);
        EXPECT_EQ(predictor.x, c.newPredictor);
        EXPECT_EQ(predictor.y, c.newPredictor);
    }
}

struct ResidualCase {
    uint32_t fCode;
    const char* motion;  // the two motion codes with their residuals
    size_t consumed;     // with the increment and the type
    MotionVector code;
    MotionVector residual;
};

TEST(DecodeMacroblock, MotionResidualsOnlyWithFAboveOneAndNonZeroCodes) {
    const ResidualCase cases[] = {
        {1, "010 011", 10, {1, -1}, {0, 0}},
        {2, "010 1  1", 9, {1, 0}, {1, 0}},
        {3, "011 10  010 01", 14, {-1, 1}, {2, 1}},
        {7, "0000 0011 001 111111  1", 1 + 3 + 11 + 6 + 1, {-16, 0}, {63, 0}},
    };
    for (const ResidualCase& c : cases) {
        CPictureDecoderFixture f(2, 1, kP);
        f.SetF(c.fCode, 1);
        f.macroblock.forwardResidual = {-7, -7};  // 0 where no residual is read
        BitWriter w;
        Code(w, "1 001");
        Code(w, c.motion);
        f.Load(w);
        ASSERT_EQ(f.DecodeMacroblock(), true);
        EXPECT_EQ(f.BitsConsumed(), c.consumed) << c.motion;
        EXPECT_EQ(f.macroblock.forwardCode.x, c.code.x) << c.motion;
        EXPECT_EQ(f.macroblock.forwardCode.y, c.code.y) << c.motion;
        EXPECT_EQ(f.macroblock.forwardResidual.x, c.residual.x) << c.motion;
        EXPECT_EQ(f.macroblock.forwardResidual.y, c.residual.y) << c.motion;
    }
}

// A header is read with unchecked reads when the longest header fits in the
// data that is left, and with checked ones near its end: both must read the
// same bits alike. Each case once alone (its last word is the data's last)
// and once followed by zero words.
TEST(DecodeMacroblock, HeadersReadAlikeNearAndFarFromTheEndOfTheData) {
    struct Case {
        uint32_t pictureType, forwardFCode, backwardFCode;
        const char* bits;
        size_t consumed;
    };
    const Case cases[] = {
        {kP, 1, 1, "1 001 010 011", 10},
        {kP, 2, 1, "011 001 0000 0101 11 1 0001 0 0", 23},
        // The longest motion codes and residuals of both directions, with a
        // quantiser scale and a coded block pattern: block 5, run 0 level 1.
        {kB, 7, 7,
         "1 0001 0 10101 0000 0011 001 111111 0000 0011 000 101010 0000 0011 011 000001 0000 0100 000 "
         "100000 0101 1 1 0 10",
         1 + 5 + 5 + 68 + 5 + 4},
        {kB, 3, 2, "1 10 0000 111 01 011 11 0010 0 1", 23},
        // An escape and stuffing before the increment.
        {kP, 1, 1, "0000 0001 000 0000 0001 111 1 001 1 1", 28},
        // Invalid motion codes: -1, consuming nothing, with their residuals read.
        {kP, 2, 1, "1 001 0000 0000 000", 6},
        {kI, 1, 1, "1 01 00111 100 10 100 10 100 10 100 10 00 10 00 10", 36},
    };
    for (const Case& c : cases) {
        quon::CMacroblockState state[2];
        uint32_t scale[2];
        size_t consumed[2];
        for (int padded = 0; padded < 2; ++padded) {
            CPictureDecoderFixture f(40, 1, c.pictureType);
            f.SetF(c.forwardFCode, c.backwardFCode);
            f.slice.quantiserScale = 3;
            f.macroblock.previousForward = f.macroblock.previousBackward = 1;
            BitWriter w;
            Code(w, c.bits);
            if (padded)
                w.Bytes(std::vector<uint8_t>(32, 0));
            f.Load(w);
            ASSERT_EQ(f.DecodeMacroblock(), true) << c.bits;
            state[padded] = f.macroblock;
            scale[padded] = f.slice.quantiserScale;
            consumed[padded] = f.BitsConsumed();
        }
        EXPECT_EQ(consumed[0], c.consumed) << c.bits;
        EXPECT_EQ(consumed[1], c.consumed) << c.bits;
        EXPECT_EQ(scale[0], scale[1]) << c.bits;
        const quon::CMacroblockState& a = state[0];
        const quon::CMacroblockState& b = state[1];
        EXPECT_EQ(a.macroblockAddress, b.macroblockAddress) << c.bits;
        EXPECT_EQ(a.codedBlockPattern, b.codedBlockPattern) << c.bits;
        EXPECT_EQ(a.macroblockIntra, b.macroblockIntra) << c.bits;
        for (const auto& [x, y] : {std::pair{a.forwardCode, b.forwardCode},
                                   {a.forwardResidual, b.forwardResidual},
                                   {a.backwardCode, b.backwardCode},
                                   {a.backwardResidual, b.backwardResidual},
                                   {a.forwardPredictor, b.forwardPredictor},
                                   {a.backwardPredictor, b.backwardPredictor}}) {
            EXPECT_EQ(x.x, y.x) << c.bits;
            EXPECT_EQ(x.y, y.y) << c.bits;
        }
    }
}

TEST(DecodeMacroblock, QuantiserScaleChangesOnlyWithTheQuantFlag) {
    struct Case {
        const char* type;
        uint32_t before, after;
    };
    const Case cases[] = {{"01 00000", 7, 0}, {"01 11111", 7, 31}, {"01 00011", 7, 3}, {"1", 7, 7}};
    for (const Case& c : cases) {
        CPictureDecoderFixture f(2, 1, kI);
        f.slice.quantiserScale = c.before;
        BitWriter w;
        Code(w, "1");
        Code(w, c.type);
        EmptyIntraBlocks(w);
        const size_t written = w.BitCount();
        f.Load(w);
        ASSERT_EQ(f.DecodeMacroblock(), true);
        EXPECT_EQ(f.slice.quantiserScale, c.after) << c.type;
        EXPECT_EQ(f.macroblock.lastIntraAddress, 0);
        EXPECT_EQ(f.BitsConsumed(), written) << c.type;
    }
}

TEST(DecodeMacroblock, DPicturesAreRefused) {
    CPictureDecoderFixture f(2, 1, kD);
    BitWriter w;
    Code(w, "1 1 100 10");
    f.Load(w);
    try {
        f.DecodeMacroblock();
        FAIL() << "no error";
    } catch (const quon::CError& e) {
        EXPECT_STREQ(e.what(), "Not supported - D Frame");
    }
}

TEST(DecodeMacroblock, InvalidCodeWordsDecodeOnWithoutConsuming) {
    {
        // P: no flags, predicted from the reference with the zero vector.
        CPictureDecoderFixture f(2, 1, kP);
        f.Pattern(*f.future, Sample);
        f.Fill(*f.current, 0, 0, 0);
        BitWriter w;
        Code(w, "1 0000 0000");
        f.Load(w);
        ASSERT_EQ(f.DecodeMacroblock(), true);
        EXPECT_EQ(f.BitsConsumed(), 1u);
        EXPECT_EQ(f.Macroblock(*f.current, 0), f.Macroblock(*f.future, 0));
    }
    {
        // B: pixels not written, both stored directions cleared.
        CPictureDecoderFixture f(2, 1, kB);
        f.Fill(*f.current, 9, 9, 9);
        f.macroblock.previousForward = f.macroblock.previousBackward = 1;
        BitWriter w;
        Code(w, "1 0000 0000");
        f.Load(w);
        ASSERT_EQ(f.DecodeMacroblock(), true);
        EXPECT_EQ(f.BitsConsumed(), 1u);
        EXPECT_EQ(f.Macroblock(*f.current, 0), std::vector<uint8_t>(384, 9));
        EXPECT_FALSE(f.macroblock.previousForward);
        EXPECT_FALSE(f.macroblock.previousBackward);
    }
    {
        // Coded block pattern: 0000 0000 1 is invalid, consumes nothing and makes all
        // six blocks coded. Block 0 then begins with those bits: run 0 level 12.
        CPictureDecoderFixture f(2, 1, kP);
        BitWriter w;
        Code(w, "1 01 0000 0000 1101 0 0 10");
        for (int i = 0; i < 5; ++i)
            Code(w, "1 0 10");  // run 0 level 1, end of block
        f.Load(w);
        ASSERT_EQ(f.DecodeMacroblock(), true);
        EXPECT_EQ(f.macroblock.codedBlockPattern, -1);
        EXPECT_EQ(f.BitsConsumed(), 3u + 16u + 5u * 4u);
    }
}

// One bit cache serves a macroblock's blocks where enough words are buffered,
// the reader block by block otherwise: both read the same bits to the same
// pictures, for intra blocks and for coded patterns that leave blocks out.
TEST(DecodeMacroblock, BlocksThroughOneCacheMatchBlockByBlock) {
    struct Case {
        uint32_t pictureType;
        const char* header;  // type, motion codes, coded block pattern
        int blocks;          // coded blocks that follow
    };
    const Case cases[] = {
        {kI, "1", 6},           // intra
        {kP, "1 1 1 111", 4},   // forward motion (0, 0), blocks 0-3
        {kP, "1 1 1 1101", 1},  // only block 3
        {kP, "1 1 1 1010", 1},  // only block 0
    };
    const char* const words[] = {"11 0",        "011 1",          "0100 0",
                                 "0010 1 1",    "0001 10 0",      "0000 110 1",
                                 "0010 0110 0", "0000 0011 11 1", "0000 01 000011 0000 0000 1100 1000"};
    for (const Case& c : cases) {
        BitWriter w;
        Code(w, "1");  // address increment 1
        Code(w, c.header);
        for (int b = 0; b < c.blocks; ++b) {
            if (c.pictureType == kI)
                Code(w, b < 4 ? "01 10" : "01 1");  // DC sizes 2 and 1
            else
                Code(w, "1 1");  // run 0 level -1 first
            for (int i = 0; i < 5 + 7 * b; ++i)
                Code(w, words[(i + b) % std::size(words)]);
            Code(w, "10");
        }
        const size_t written = w.BitCount();
        const std::vector<uint8_t> bytes = w.Take();
        std::vector<uint8_t> pictures[2];
        size_t consumed[2];
        for (int padded = 0; padded < 2; ++padded) {
            CPictureDecoderFixture f(3, 1, c.pictureType);
            f.Pattern(*f.future, Sample);
            f.Fill(*f.current, 0, 0, 0);
            f.macroblock.macroblockAddress = f.picture.previousAddress = 0;
            std::vector<uint8_t> data = bytes;
            data.resize(data.size() + (padded ? 4000 : 8), 0);
            f.Load(data);
            ASSERT_EQ(f.DecodeMacroblock(), true);
            pictures[padded] = f.Macroblock(*f.current, 1);
            consumed[padded] = f.BitsConsumed();
        }
        EXPECT_EQ(pictures[0], pictures[1]) << c.header;
        EXPECT_EQ(consumed[0], written) << c.header;
        EXPECT_EQ(consumed[1], written) << c.header;
    }
}

}  // namespace
