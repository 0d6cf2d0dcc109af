// Reconstruction: every prediction kind with its rounding, chrominance vectors, the
// residual clamp, reads outside the reference, and writes outside the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "test_macroblock_fixture.h"

namespace {

using namespace kelvra_test;
using quon::MotionVector;

// Not linear in x and y, so that a wrong neighbour or offset shows.
uint8_t Texture(uint32_t x, uint32_t y, int plane) {
    // The cast keeps the low 8 bits, so the values wrap. The plane term keeps the two chrominance
    // planes from holding the same samples.
    return static_cast<uint8_t>(x * 37 + y * y * 11 + x * y * 3 + plane * 71);
}
uint8_t OtherTexture(uint32_t x, uint32_t y, int plane) {
    // A different formula from Texture, so that a prediction taken from the wrong reference
    // picture shows in the samples.
    return static_cast<uint8_t>(x * x * 5 + y * 29 + plane * 13 + 7);
}

// A view of one plane that owns nothing: the picture buffer must outlive it. Rows are taken to be
// exactly width samples apart.
struct CPlaneRef {
    const uint8_t* data;
    int32_t width, height;
    // Coordinates outside the plane read the nearest edge sample.
    int32_t At(int32_t x, int32_t y) const {
        // In a plane 32 wide, x = -3 reads column 0 and x = 40 reads column 31. The tests take
        // their expected samples through this clamp, so vectors may point anywhere.
        return data[std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1)];
    }
};

// Blocks 0 to 3 share the luminance plane, 4 is Cb and 5 is Cr. The chrominance sizes are halved
// and truncated.
CPlaneRef PlaneOf(const quon::CPictureBuffer& p, int32_t i) {
    const int32_t w = static_cast<int32_t>(p.width), h = static_cast<int32_t>(p.height);
    if (i < 4)
        return {p.y, w, h};
    return {i == 4 ? p.cb : p.cr, w / 2, h / 2};
}

// Top-left sample of block i of macroblock a.
void Origin(uint32_t mbWidth, int32_t a, int32_t i, int32_t* x, int32_t* y) {
    // With mbWidth 2, macroblock 3 is column 1 of row 1: its block 3 starts at (16 + 8, 16 + 8) =
    // (24, 24) and its chrominance blocks at (8, 8). Bit 0 of i picks the right half, bit 1 the
    // lower one.
    const int32_t column = a % static_cast<int32_t>(mbWidth), row = a / static_cast<int32_t>(mbWidth);
    *x = i < 4 ? column * 16 + (i & 1) * 8 : column * 8;
    *y = i < 4 ? row * 16 + (i >> 1) * 8 : row * 8;
}

// Vector component in half samples of luminance -> full offset and half flag.
void Split(int32_t i, int32_t m, int32_t* full, int32_t* half) {
    // The division must come before the split. Luminance -3 gives full -2 and half 1, which is
    // -1.5 samples. Chrominance -3 first becomes -1, then full -1 and half 1; chrominance -1
    // becomes 0 and does not move at all.
    if (i >= 4)
        m /= 2;  // truncating toward zero
    *full = m >> 1;
    *half = m & 1;
}

enum class Kind { Forward, Backward, Bidirectional };

// One block of one macroblock in a picture of 2 x 2. The vectors are in half samples of luminance
// for chrominance blocks too, and a direction the kind does not use stays zero.
struct PredictionCase {
    const char* name;
    uint32_t pictureType;
    Kind kind;
    int32_t address, block;
    MotionVector forward, backward;
    // False passes a null residual, and the prediction must then be stored unchanged.
    bool coded;
};

// Each case runs one block operation, then works out the 64 samples again from the reference
// planes with At and Split, and compares them with what was written to the current picture.
TEST(Reconstruction, EveryPredictionKindWithItsRounding) {
    const PredictionCase cases[] = {
        {"half right", kP, Kind::Forward, 3, 0, {1, 0}, {}, false},
        {"half down", kP, Kind::Forward, 3, 1, {0, -1}, {}, false},
        {"diagonal uses two samples", kP, Kind::Forward, 3, 3, {3, 3}, {}, true},
        {"full sample", kP, Kind::Forward, 3, 2, {-4, 6}, {}, true},
        {"chroma -3 and 5", kP, Kind::Forward, 3, 4, {-3, 5}, {}, false},
        {"chroma -1 is 0", kP, Kind::Forward, 3, 5, {-1, -1}, {}, true},
        {"B forward reads the past picture", kB, Kind::Forward, 3, 0, {1, 1}, {}, true},
        {"B backward reads the future picture", kB, Kind::Backward, 3, 4, {}, {-5, 3}, false},
        {"bidirectional ignores half flags", kB, Kind::Bidirectional, 3, 0, {1, 1}, {-1, -1}, false},
        {"bidirectional chroma", kB, Kind::Bidirectional, 3, 5, {7, -6}, {-3, 2}, true},
        {"outside the top left", kP, Kind::Forward, 0, 0, {-41, -40}, {}, false},
        {"outside the bottom right", kP, Kind::Forward, 3, 3, {51, 50}, {}, true},
        {"bidirectional outside", kB, Kind::Bidirectional, 0, 4, {-60, -60}, {90, 90}, true},
    };
    for (const PredictionCase& c : cases) {
        CPictureDecoderFixture f(2, 2, c.pictureType);
        f.Pattern(*f.past, Texture);
        f.Pattern(*f.future, OtherTexture);
        f.Fill(*f.current, 0, 0, 0);
        CPictureDecoderFixture& d = f;
        d.macroblock.macroblockAddress = c.address;
        // Residuals run from -30 to 30. As 13 and 61 share no factor, the first 61 coefficients
        // all differ, so a shifted or transposed residual shows.
        for (int k = 0; k < 64; ++k)
            d.macroblock.block[k] = static_cast<int16_t>(c.coded ? (k * 13) % 61 - 30 : 0);
        // Copied before the prediction runs, so the expected samples rest on the input even if the
        // call changes the block. For an uncoded case it is all zeros, which fits the null pointer
        // passed below.
        int16_t residual[64];
        std::copy(std::begin(d.macroblock.block), std::end(d.macroblock.block), residual);

        // Forward prediction reads the past picture in B pictures but the future picture in P
        // pictures, where futurePicture holds the reference.
        const quon::CPictureBuffer& forwardReference = c.pictureType == kB ? *f.past : *f.future;
        const quon::CReconstruction r = f.Reconstruction();
        const int16_t* coded = c.coded ? d.macroblock.block : nullptr;
        if (c.kind == Kind::Forward)
            quon::PredictForward(r, c.address, c.block, c.forward, coded);
        else if (c.kind == Kind::Backward)
            quon::PredictBackward(r, c.address, c.block, c.backward, coded);
        else
            quon::PredictBidirectional(r, c.address, c.block, c.forward, c.backward, coded);

        int32_t x0, y0;
        Origin(2, c.address, c.block, &x0, &y0);
        const CPlaneRef out = PlaneOf(*f.current, c.block);
        // Inside this loop r is the row and hides the CReconstruction of the same name.
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t col = 0; col < 8; ++col) {
                int32_t prediction;
                if (c.kind == Kind::Bidirectional) {
                    // The half flags are dropped here, so vectors (1, 1) and (-1, -1) become full
                    // offsets (0, 0) and (-1, -1), without any averaging inside a reference.
                    int32_t fx, fy, bx, by, unused;
                    Split(c.block, c.forward.x, &fx, &unused);
                    Split(c.block, c.forward.y, &fy, &unused);
                    Split(c.block, c.backward.x, &bx, &unused);
                    Split(c.block, c.backward.y, &by, &unused);
                    const int32_t F = PlaneOf(*f.past, c.block).At(x0 + col + fx, y0 + r + fy);
                    const int32_t B = PlaneOf(*f.future, c.block).At(x0 + col + bx, y0 + r + by);
                    prediction = (F + B) >> 1;
                } else {
                    const MotionVector v = c.kind == Kind::Forward ? c.forward : c.backward;
                    const CPlaneRef ref =
                        PlaneOf(c.kind == Kind::Forward ? forwardReference : *f.future, c.block);
                    int32_t fx, fy, hx, hy;
                    Split(c.block, v.x, &fx, &hx);
                    Split(c.block, v.y, &fy, &hy);
                    const int32_t S = ref.At(x0 + col + fx, y0 + r + fy);
                    // With both flags set, the average takes the diagonal neighbour alone, not
                    // four samples: vector (3, 3) reads offsets (1, 1) and (2, 2). Samples 10 and
                    // 11 give 11, rounded up, where the bidirectional average truncates.
                    const int32_t S2 = ref.At(x0 + col + fx + hx, y0 + r + fy + hy);
                    prediction = (hx | hy) ? (S + S2 + 1) >> 1 : S;
                }
                // The residual is added after the rounding, and the clamp comes last.
                const int32_t expected = std::clamp(prediction + residual[r * 8 + col], 0, 255);
                ASSERT_EQ(out.At(x0 + col, y0 + r), expected) << c.name << " at " << r << "," << col;
            }
    }
}

// The decoder reconstructs most macroblocks through a preparation made once a
// macroblock; it must write what the block operations write, sample for
// sample, whenever it accepts a macroblock (at the edges it may decline).
TEST(Reconstruction, PreparedMacroblockMatchesBlockOperations) {
    constexpr uint32_t kWidth = 4, kHeight = 3;
    // The fixed seed repeats the same 600 cases on each run, so the run number in a failure
    // message is enough to find the case again.
    std::mt19937 random(151);
    // Samples are compared for accepted macroblocks only, so without these counts a preparation
    // that declined everything would pass.
    int accepted = 0, declined = 0;
    for (int run = 0; run < 600; ++run) {
        const int kind = run % 4;  // intra, single forward, single backward, bidirectional
        // Kinds 2 and 3 need a B picture. Kinds 0 and 1 alternate: run 1 predicts forward in a P
        // picture from the future reference, run 5 in a B picture from the past one.
        CPictureDecoderFixture f(kWidth, kHeight, kind >= 2 ? kB : (run % 8 < 4 ? kP : kB));
        f.Pattern(*f.past, Texture);
        f.Pattern(*f.future, OtherTexture);
        CPictureDecoderFixture& d = f;
        const int32_t address = static_cast<int32_t>(random() % (kWidth * kHeight));
        // From -40 to 40 half samples, up to 20 full ones. That is more than a macroblock, so even
        // one in the middle of the picture can reach outside.
        auto component = [&random] { return static_cast<int32_t>(random() % 81) - 40; };
        const MotionVector forward{component(), component()}, backward{component(), component()};
        int16_t block[64];
        // From -300 to 300, wide enough to drive samples past both ends of the clamp.
        for (int16_t& value : block)
            value = static_cast<int16_t>(static_cast<int>(random() % 601) - 300);
        // Six bits, with block 0 in the highest: 33 is 100001 and codes blocks 0 and 5. Intra
        // macroblocks ignore it and pass the block for all six.
        const int coded = static_cast<int>(random() % 64);  // pattern of coded blocks

        const quon::CReconstruction r = f.Reconstruction();
        quon::CMacroblockPrediction prepared;
        quon::CPictureBuffer* reference =
            kind == 2 ? f.future.get() : (d.picture.pictureCodingType == kB ? f.past.get() : f.future.get());
        const MotionVector single = kind == 2 ? backward : forward;
        const bool direct = kind == 0   ? quon::PrepareIntra(r, address, &prepared)
                            : kind == 3 ? quon::PrepareBidirectional(r, address, forward, backward, &prepared)
                                        : quon::PrepareSingle(r, address, reference, single, &prepared);
        // All random draws of a run are made before this point, so a change in what gets declined
        // does not alter the cases that follow.
        if (!direct) {
            ++declined;
            continue;
        }
        ++accepted;
        f.Fill(*f.current, 1, 2, 3);
        for (int32_t i = 0; i < 6; ++i) {
            const int16_t* residual = kind == 0 || (coded & (32 >> i)) ? block : nullptr;
            if (kind == 0)
                quon::StoreIntra(r, address, i, block);
            else if (kind == 1)
                quon::PredictForward(r, address, i, forward, residual);
            else if (kind == 2)
                quon::PredictBackward(r, address, i, backward, residual);
            else
                quon::PredictBidirectional(r, address, i, forward, backward, residual);
        }
        const std::vector<uint8_t> expected = f.Macroblock(*f.current, address);
        // Without this second fill, a block that ReconstructBlock failed to write would still hold
        // the right samples from the first pass.
        f.Fill(*f.current, 1, 2, 3);
        for (int32_t i = 0; i < 6; ++i)
            quon::ReconstructBlock(prepared, i, kind == 0 || (coded & (32 >> i)) ? block : nullptr);
        ASSERT_EQ(f.Macroblock(*f.current, address), expected)
            << "run " << run << " kind " << kind << " address " << address << " vectors " << forward.x << ","
            << forward.y << " " << backward.x << "," << backward.y;
    }
    // Both outcomes are exercised: macroblocks inside, and at edges with vectors leaving the picture.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(declined, 100);
}

// The preparation accepts a macroblock exactly when all six source areas,
// with the neighbours their half-pel cases read, lie inside the reference:
// for every vector in reach of the edges, on planes of even and of odd size
// (where the chrominance bounds do not follow from the luminance ones).
TEST(Reconstruction, PreparationAcceptsExactlyTheSourcesInsideTheReference) {
    struct Size {
        uint32_t width, height;
    };
    // In 49 x 35 the chrominance is 24 wide. Macroblock 2 with vector (2, 0) ends its luminance at
    // 33 + 16 = 49, which fits, but its chrominance vector 1 needs a half-pel neighbour: 16 + 8 +
    // 1 = 25, which does not.
    for (const Size size : {Size{48, 32}, Size{50, 34}, Size{49, 35}}) {
        quon::CPictureBuffer current(size.width, size.height), reference(size.width, size.height);
        quon::CPictureState picture;
        picture.pictureCodingType = kP;
        picture.currentPicture = &current;
        picture.futurePicture = &reference;
        // Rounds down, so all three sizes have 3 x 2 macroblocks; the odd columns and rows are a
        // margin that sources may read but no macroblock covers.
        const uint32_t mbWidth = size.width / 16, mbHeight = size.height / 16;
        const quon::CReconstruction r{picture, mbWidth, quon::VideoDsp(), quon::DecodeMode::kFast};
        auto inside = [](int32_t x, int32_t y, int32_t extent, int32_t half[2], int32_t width,
                         int32_t height) {
            // The bounds are exclusive ends: a 16-wide source at x = 32 fits a width of 48, and
            // with a half flag it needs 49.
            return x >= 0 && y >= 0 && x + extent + half[0] <= width && y + extent + half[1] <= height;
        };
        for (uint32_t address = 0; address < mbWidth * mbHeight; ++address)
            for (int32_t vy = -40; vy <= 40; ++vy)
                for (int32_t vx = -40; vx <= 40; ++vx) {
                    const int32_t x = static_cast<int32_t>(address % mbWidth) * 16;
                    const int32_t y = static_cast<int32_t>(address / mbWidth) * 16;
                    int32_t lumaHalf[2] = {vx & 1, vy & 1};
                    // Luminance shifts and so rounds down, chrominance divides first: vx = -1
                    // reads luminance from x - 1, but its chrominance stays in place.
                    const int32_t cvx = vx / 2, cvy = vy / 2;  // toward zero
                    int32_t chromaHalf[2] = {cvx & 1, cvy & 1};
                    const int32_t w = static_cast<int32_t>(size.width), h = static_cast<int32_t>(size.height);
                    const bool expected =
                        inside(x + (vx >> 1), y + (vy >> 1), 16, lumaHalf, w, h) &&
                        inside(x / 2 + (cvx >> 1), y / 2 + (cvy >> 1), 8, chromaHalf, w / 2, h / 2);
                    quon::CMacroblockPrediction prepared;
                    ASSERT_EQ(quon::PrepareSingle(r, static_cast<int32_t>(address), &reference, {vx, vy},
                                                  &prepared),
                              expected)
                        << size.width << "x" << size.height << " address " << address << " vector " << vx
                        << "," << vy;
                }
    }
}

TEST(Reconstruction, RoundingExamples) {
    // The references are flat, so vectors and edge clamping cannot change the prediction and the
    // expected value follows from the numbers alone.
    struct Case {
        const char* name;
        uint8_t past, future;  // flat references
        Kind kind;
        int16_t residual;
        uint8_t expected;
    };
    // 200 + 101 = 301 halves to 150, where rounding up would give 151. The P cases keep the past
    // picture at 0, so reading it by mistake would turn the last result from 50 into 0.
    const Case cases[] = {
        {"bidirectional truncates", 200, 101, Kind::Bidirectional, 0, 150},
        {"residual -300 on 100", 0, 100, Kind::Forward, -300, 0},
        {"residual +300 on 100", 0, 100, Kind::Forward, 300, 255},
        {"residual -50 on 100", 0, 100, Kind::Forward, -50, 50},
    };
    for (const Case& c : cases) {
        CPictureDecoderFixture f(1, 1, c.kind == Kind::Bidirectional ? kB : kP);
        f.Fill(*f.past, c.past, c.past, c.past);
        f.Fill(*f.future, c.future, c.future, c.future);
        CPictureDecoderFixture& d = f;
        d.macroblock.macroblockAddress = 0;
        std::fill(std::begin(d.macroblock.block), std::end(d.macroblock.block), c.residual);
        const quon::CReconstruction r = f.Reconstruction();
        for (int32_t i = 0; i < 6; ++i) {
            if (c.kind == Kind::Bidirectional)
                quon::PredictBidirectional(r, 0, i, {1, 1}, {-1, -1},
                                           c.residual == 0 ? nullptr : d.macroblock.block);
            else
                quon::PredictForward(r, 0, i, {0, 0}, d.macroblock.block);
        }
        EXPECT_EQ(f.Macroblock(*f.current, 0), std::vector<uint8_t>(384, c.expected)) << c.name;
    }
}

TEST(Reconstruction, StoreIntraClampsEverySample) {
    CPictureDecoderFixture f(2, 1, kI);
    CPictureDecoderFixture& d = f;
    d.macroblock.macroblockAddress = 1;
    const int16_t values[] = {-5, 0, 128, 300};
    const uint8_t stored[] = {0, 0, 128, 255};
    // The pattern of four repeats twice in each row of eight, so clamped and unclamped samples
    // stand side by side in every row.
    for (int k = 0; k < 64; ++k)
        d.macroblock.block[k] = values[k % 4];
    for (int32_t i = 0; i < 6; ++i)
        quon::StoreIntra(f.Reconstruction(), 1, i, d.macroblock.block);
    const std::vector<uint8_t> mb = f.Macroblock(*f.current, 1);
    for (size_t k = 0; k < mb.size(); ++k) {
        // Within a block, column c of row r holds block[r * 8 + c]; 8 columns per row,
        // so the sample's column decides its value (k % 4 in every 8-sample run).
        EXPECT_EQ(mb[k], stored[k % 4]) << k;
    }
    // The neighbour to the left must stay untouched. The test does not fill the picture, so this
    // counts on the fixture starting it at zero.
    EXPECT_EQ(f.Macroblock(*f.current, 0), std::vector<uint8_t>(384, 0));
}

TEST(Reconstruction, PositionsOutsideThePictureBuffersAreNotWritten) {
    // A later sequence header made the picture 4 x 2 macroblocks, the buffers are 2 x 2.
    CPictureDecoderFixture f(2, 2, kP);
    // Three distinct values tell the writers apart: 7 is untouched, 9 would come from a prediction
    // or skip, and 0 from the intra store.
    f.Fill(*f.current, 7, 7, 7);
    f.Fill(*f.future, 9, 9, 9);
    CPictureDecoderFixture& d = f;
    d.sequence.mbWidth = 4;
    d.sequence.mbHeight = 2;
    std::fill(std::begin(d.macroblock.block), std::end(d.macroblock.block), int16_t{0});
    // Address 3 is column 3 of row 0 for the stream: right of the buffer.
    d.macroblock.macroblockAddress = 3;
    // Built after the new size is set, because it carries the macroblock width. With the old width
    // of 2, address 3 would be column 1 of row 1, inside the buffer.
    const quon::CReconstruction r = f.Reconstruction();
    for (int32_t i = 0; i < 6; ++i) {
        quon::StoreIntra(r, 3, i, d.macroblock.block);
        quon::PredictForward(r, 3, i, {0, 0}, nullptr);
    }
    // In rows of 4, macroblocks 2 and 3 start at x = 32 and 48, both past the 32 samples of the
    // buffer.
    quon::SkipPMacroblocks(r, 2, 3);
    for (uint32_t a = 0; a < 4; ++a)
        EXPECT_EQ(f.Macroblock(*f.current, a), std::vector<uint8_t>(384, 7)) << a;

    // The address bound follows the smaller of the two sizes.
    BitWriter w;
    Code(w, "0000 110");  // increment 9 from -1: address 8, beyond both
    f.Load(w);
    // Both addresses start at -1, as before the first macroblock of a picture, so the increment of
    // 9 lands on 8; the stream's own 4 x 2 macroblocks end at 7.
    d.macroblock.macroblockAddress = d.picture.previousAddress = -1;
    EXPECT_EQ(d.DecodeMacroblock(), false);
}

TEST(Reconstruction, SkippedMacroblocksWithVectorsOutsideTheReference) {
    CPictureDecoderFixture f(2, 2, kB);
    f.Pattern(*f.past, Texture);
    f.Pattern(*f.future, OtherTexture);
    CPictureDecoderFixture& d = f;
    d.macroblock.previousForward = d.macroblock.previousBackward = 1;
    d.macroblock.forwardPredictor = {-200, 7};
    d.macroblock.backwardPredictor = {31, 300};
    // The last address is included: 0 to 3 covers the whole 2 x 2 picture that the loops below
    // check.
    quon::SkipBMacroblocks(f.Reconstruction(), d.macroblock, 0, 3);
    // Forward (-200, 7): full (-100, 3), half down; backward (31, 300): full (15, 150),
    // half right. Both leave the plane and read its clamped edge; averages truncate.
    const CPlaneRef past = PlaneOf(*f.past, 0), future = PlaneOf(*f.future, 0), out = PlaneOf(*f.current, 0);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            // Unlike PredictBidirectional, skipped macroblocks honour the half flags, and they
            // truncate three times. Pairs 10, 11 and 11, 12 give 10 and 11, then 21 >> 1 = 10,
            // whereas summing all four first would give 44 >> 2 = 11.
            const int32_t F = (past.At(x - 100, y + 3) + past.At(x - 100, y + 4)) >> 1;
            const int32_t B = (future.At(x + 15, y + 150) + future.At(x + 16, y + 150)) >> 1;
            ASSERT_EQ(out.At(x, y), (F + B) >> 1) << x << "," << y;
        }
}

}  // namespace
