// The standard decode (the default) against Debian's ffmpeg decoding the same
// fixtures: both follow ISO/IEC 11172-2 and the exact inverse DCT rounds as
// ffmpeg's does, so the pictures are the same and no difference builds up
// along a group of pictures. The fast design stays beside it, opt-in, and its
// pictures must not change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/decoder_under_test.h"
#include "support/fixtures.h"
#include "support/skip_policy.h"

namespace {

using namespace kelvra_test;
using quon::DecodeMode::kFast, quon::DecodeMode::kStandard;

struct ExactCase {
    const char* name;
    const char* ffmpegArgs;  // ffmpeg's arguments before the output file, or null
    const char* recipe;      // otherwise a shell recipe writing $OUT
};

// The goal for every fixture: mean and worst-picture luminance PSNR.
constexpr double kMeanFloor = 62;
constexpr double kWorstFloor = 58;

struct LumaFigures {
    std::vector<double> psnr;  // per picture, display order
    double mean = 0;
    double worst = std::numeric_limits<double>::infinity();
    // Both chrominance planes together: their vectors are derived apart.
    double worstChroma = std::numeric_limits<double>::infinity();
};

LumaFigures CompareLuma(const DecodeResult& ours, const std::vector<std::vector<uint8_t>>& reference) {
    LumaFigures f;
    const size_t luma = static_cast<size_t>(ours.width) * ours.height;
    const size_t count = std::min(ours.pictures.size(), reference.size());
    for (size_t k = 0; k < count; ++k) {
        const double psnr = std::min(Psnr(ours.pictures[k].yuv.data(), reference[k].data(), luma), 99.0);
        f.psnr.push_back(psnr);
        f.mean += psnr;
        f.worst = std::min(f.worst, psnr);
        const size_t chroma = reference[k].size() - luma;
        f.worstChroma = std::min(
            f.worstChroma, Psnr(ours.pictures[k].yuv.data() + luma, reference[k].data() + luma, chroma));
    }
    if (count > 0)
        f.mean /= static_cast<double>(count);
    return f;
}

std::string Fixture(const ExactCase& c) {
    const std::string name = std::string("exact_") + c.name + ".mpg";
    return c.ffmpegArgs ? FfmpegFixture(name, c.ffmpegArgs) : MakeFixture(name, c.recipe);
}

class ExactReference : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactReference, PicturesAreWithinTheFloorsOfFfmpegs) {
    const std::string path = Fixture(GetParam());
    const DecodeResult ours = DecodeFileWithKelvra(path, kStandard);
    ASSERT_TRUE(ours.opened);
    EXPECT_EQ(ours.error, "");
    const auto reference = FfmpegDecodeYuv(path, static_cast<int>(ours.width), static_cast<int>(ours.height));
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(ours.pictures.size(), reference.size());
    const LumaFigures f = CompareLuma(ours, reference);
    size_t identical = 0;
    for (size_t k = 0; k < std::min(ours.pictures.size(), reference.size()); ++k)
        identical += ours.pictures[k].yuv == reference[k] ? 1 : 0;
    std::printf(
        "exact %s: %zu pictures (%zu identical), Y PSNR mean %.2f worst %.2f dB, Cb and Cr worst %.2f dB\n",
        GetParam().name, f.psnr.size(), identical, f.mean, f.worst, f.worstChroma);
    EXPECT_GE(f.mean, kMeanFloor);
    EXPECT_GE(f.worst, kWorstFloor);
    EXPECT_GE(f.worstChroma, kWorstFloor);
    // The exact transform rounds as Debian's ffmpeg does, so on these
    // fixtures every picture is the same, samples and all.
    EXPECT_EQ(identical, reference.size());
}

#define SOURCE(size, seconds) "-f lavfi -i testsrc2=size=" size ":rate=25 -t " seconds " "
#define MPEG1 "-c:v mpeg1video -f mpeg "

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExactReference,
    testing::Values(
        ExactCase{"ipb", SOURCE("352x288", "1.2") MPEG1 "-g 15 -bf 2 -q:v 4", nullptr},
        // Vectors beyond f_code 1, half-pel in both directions, on a noisy picture.
        ExactCase{"fast_motion",
                  "-f lavfi -i testsrc2=size=704x576:rate=25 -t 1.2 "
                  "-vf \"crop=352:288:x='mod(n*20,352)':y='mod(n*12,288)',noise=alls=10:allf=t\" " MPEG1
                  "-g 12 -bf 2 -q:v 4 -me_range 64",
                  nullptr},
        ExactCase{"odd_size", SOURCE("330x198", "1") MPEG1 "-g 12 -bf 2 -q:v 2", nullptr},
        // Another encoder, with its own matrices: mjpegtools' mpeg2enc and mplex.
        ExactCase{"mjpegtools", nullptr,
                  "ffmpeg -nostdin -loglevel error -f lavfi -i mandelbrot=size=352x288:rate=25 -t 1.2 "
                  "-f yuv4mpegpipe -pix_fmt yuv420p - | mpeg2enc -f 1 -q 4 -K kvcd -o \"$OUT.m1v\" "
                  ">/dev/null 2>&1 && mplex -f 1 -o \"$OUT\" \"$OUT.m1v\" >/dev/null 2>&1; status=$?; "
                  "rm -f \"$OUT.m1v\"; exit $status"}),
    [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// One I picture and 99 P pictures: each P picture passes on whatever
// differs in its reference, so a transform that rounds a few samples of each
// residual otherwise than ffmpeg's falls along the group (an earlier one went
// from 72.4 to 67.9 dB at -q:v 3 and from 78.0 to 71.0 dB at -q:v 31). A
// prediction that rounds otherwise than the standard's adds its own
// difference at every picture: the fast mode falls from 49 to 39 dB.
class ExactDrift : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactDrift, LastPictureWithinTwoDecibelsOfTheFirst) {
    const std::string path = Fixture(GetParam());
    const DecodeResult exact = DecodeFileWithKelvra(path, kStandard);
    const DecodeResult fast = DecodeFileWithKelvra(path, kFast);
    ASSERT_TRUE(exact.opened);
    const auto reference =
        FfmpegDecodeYuv(path, static_cast<int>(exact.width), static_cast<int>(exact.height));
    const LumaFigures f = CompareLuma(exact, reference);
    const LumaFigures g = CompareLuma(fast, reference);
    ASSERT_EQ(f.psnr.size(), 100u);
    ASSERT_EQ(g.psnr.size(), 100u);
    const double drift = f.psnr[1] - f.psnr.back();
    const double fastDrift = g.psnr[1] - g.psnr.back();
    std::printf("exact %s: first P %.2f dB, last P %.2f dB, worst %.2f dB; fast mode falls %.2f dB\n",
                GetParam().name, f.psnr[1], f.psnr.back(), f.worst, fastDrift);
    EXPECT_LE(drift, 2);
    EXPECT_LT(drift, fastDrift / 2);
    EXPECT_GE(f.mean, kMeanFloor);
    EXPECT_GE(f.worst, kWorstFloor);
}

INSTANTIATE_TEST_SUITE_P(
    LongGroups, ExactDrift,
    testing::Values(ExactCase{"long_gop", SOURCE("352x288", "4") MPEG1 "-g 100 -bf 0 -q:v 3", nullptr},
                    ExactCase{"long_gop_q31", SOURCE("352x288", "4") MPEG1 "-g 100 -bf 0 -q:v 31", nullptr}),
    [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// The fast design's pictures of this fixture must stay what they were before
// the standard decode existed. The digest was made by kelvra itself, so it
// only detects change; a fixture of other bytes (another ffmpeg) cannot be
// judged by it. The encoder cuts a picture into as many slices as it has
// threads, by default one more than the machine has cores: the fixture names
// its 16.
TEST(ExactReference, FastModeIsUnchanged) {
    const std::string path =
        Fixture({"ipb_16_slices", SOURCE("352x288", "1.2") MPEG1 "-g 15 -bf 2 -q:v 4 -threads 16", nullptr});
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    if (Md5Hex(bytes.data(), bytes.size()) != "2b8692743c719198bc1cda3c696c3aed")
        KELVRA_SKIP_ON_THIS_MACHINE()
            << "this ffmpeg makes another fixture than the one the digest belongs to";
    const DecodeResult fast = DecodeFileWithKelvra(path, kFast);
    ASSERT_EQ(fast.pictures.size(), 30u);
    std::vector<uint8_t> all;
    for (const auto& picture : fast.pictures)
        all.insert(all.end(), picture.yuv.begin(), picture.yuv.end());
    EXPECT_EQ(Md5Hex(all.data(), all.size()), "84542e8589214b6178520789a6d13a5d");
    // And the standard decode is another decoder, not the same pictures.
    const DecodeResult exact = DecodeFileWithKelvra(path, kStandard);
    ASSERT_EQ(exact.pictures.size(), fast.pictures.size());
    EXPECT_NE(exact.pictures[3].yuv, fast.pictures[3].yuv);
}

}  // namespace
