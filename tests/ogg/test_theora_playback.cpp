// Theora files made by Debian's ffmpeg, played through the source and
// compared with ffmpeg's own decode of the same file: frame count, times from
// the granule positions, every row written, and the pictures themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "theora_harness.h"

namespace kelvra_test {
namespace {

constexpr const char* kTheora = " -c:v libtheora -q:v 2";
constexpr const char* kSine = " -f lavfi -i sine=frequency=440:sample_rate=44100";

struct PlaybackCase {
    const char* name;
    uint32_t width, height;
    uint32_t rateNum, rateDen;
    // 4:2:0 streams must match ffmpeg bit for bit at post-processing level 0;
    // 4:2:2 and 4:4:4 chroma is subsampled here and by ffmpeg's scaler, which
    // filter differently.
    bool chroma420;
    // Makes the file; returns its path.
    std::string (*make)();
    // The file only moves the picture inside the coded frame of TheoraOnly;
    // the reference is ffmpeg's decode of that file, cropped here (ffmpeg's
    // decoder does not honour such crop offsets exactly).
    bool croppedFromTheoraOnly = false;
};

void PrintTo(const PlaybackCase& c, std::ostream* out) {
    *out << c.name;
}

std::string TheoraOnly() {
    return FfmpegFixture("theora_320x240_25.ogg",
                         std::string("-f lavfi -i testsrc2=size=320x240:rate=25 -t 2") + kTheora);
}
std::string TheoraVorbis() {
    return FfmpegFixture("theora_vorbis.ogg", std::string("-f lavfi -i testsrc2=size=320x240:rate=25") +
                                                  kSine + " -t 2" + kTheora + " -c:a libvorbis");
}
std::string VorbisFirst() {
    return FfmpegFixture("vorbis_then_theora.ogg", std::string("-f lavfi -i testsrc2=size=320x240:rate=25") +
                                                       kSine + " -map 1:a -map 0:v -t 1" + kTheora +
                                                       " -c:a libvorbis");
}
std::string TwoTheora() {
    return FfmpegFixture("two_theora.ogg",
                         std::string("-f lavfi -i testsrc2=size=320x240:rate=25 -filter_complex "
                                     "'[0:v]split[a][b];[b]scale=160x120[c]' -map '[a]' -map '[c]' -t 1") +
                             kTheora);
}
std::string Rows270() {
    return FfmpegFixture("theora_480x270_ntsc.ogg",
                         std::string("-f lavfi -i testsrc2=size=480x270:rate=30000/1001 -t 1") + kTheora);
}
std::string Width328() {
    return FfmpegFixture("theora_328x240.ogg",
                         std::string("-f lavfi -i testsrc2=size=328x240:rate=25 -t 1") + kTheora);
}
std::string Chroma444() {
    return FfmpegFixture(
        "theora_444.ogg",
        std::string("-f lavfi -i testsrc2=size=176x144:rate=25 -t 1 -pix_fmt yuv444p") + kTheora);
}
std::string Chroma422() {
    return FfmpegFixture(
        "theora_422.ogg",
        std::string("-f lavfi -i testsrc2=size=176x144:rate=25 -t 1 -pix_fmt yuv422p") + kTheora);
}

// The 320 x 240 stream with its identification header rewritten to show a
// 304 x 224 picture at x 6, y 12 (y counted from the top; the header counts
// from the bottom).
constexpr uint32_t kCropX = 6, kCropY = 12, kCropWidth = 304, kCropHeight = 224;
std::string Cropped() {
    std::string base = TheoraOnly();
    return DerivedFixture("theora_cropped.ogg", [&] {
        std::vector<OggPage> pages = SplitPages(ReadFileBytes(base));
        int id = FindPage(pages, "\x80theora");
        if (id < 0)
            return std::vector<uint8_t>();
        std::vector<uint8_t>& body = pages[id].body;
        auto put24 = [&](size_t at, uint32_t value) {
            body[at] = static_cast<uint8_t>(value >> 16);
            body[at + 1] = static_cast<uint8_t>(value >> 8);
            body[at + 2] = static_cast<uint8_t>(value);
        };
        put24(14, kCropWidth);
        put24(17, kCropHeight);
        body[20] = kCropX;
        body[21] = 240 - kCropHeight - kCropY;
        return JoinPages(pages);
    });
}

const PlaybackCase kCases[] = {
    {"TheoraOnly", 320, 240, 25, 1, true, TheoraOnly},
    {"TheoraWithVorbis", 320, 240, 25, 1, true, TheoraVorbis},
    {"VorbisBeforeTheora", 320, 240, 25, 1, true, VorbisFirst},
    {"FirstOfTwoTheoraStreams", 320, 240, 25, 1, true, TwoTheora},
    {"Height270At30000Over1001", 480, 270, 30000, 1001, true, Rows270},
    {"WidthNotMultipleOf16", 328, 240, 25, 1, true, Width328},
    {"PictureOffsetInCodedFrame", kCropWidth, kCropHeight, 25, 1, true, Cropped, true},
    {"Chroma444", 176, 144, 25, 1, false, Chroma444},
    {"Chroma422", 176, 144, 25, 1, false, Chroma422},
};

struct Reference {
    int frameCount = 0;
    std::vector<std::vector<uint8_t>> yuv;  // yuv420p at the picture size
};

Reference ReferenceOf(const PlaybackCase& c, const std::string& path) {
    Reference reference;
    std::string referencePath = c.croppedFromTheoraOnly ? TheoraOnly() : path;
    reference.frameCount = FfprobeFrameCount(referencePath);
    if (!c.croppedFromTheoraOnly) {
        reference.yuv = FfmpegDecodeYuv(referencePath, static_cast<int>(c.width), static_cast<int>(c.height));
        return reference;
    }
    for (const std::vector<uint8_t>& full : FfmpegDecodeYuv(referencePath, 320, 240)) {
        std::vector<uint8_t> cropped;
        const uint8_t* plane = full.data();
        for (uint32_t k = 0; k < 3; ++k) {
            uint32_t d = k == 0 ? 1 : 2;
            uint32_t pitch = 320 / d;
            for (uint32_t row = 0; row < kCropHeight / d; ++row) {
                const uint8_t* line = plane + (kCropY / d + row) * pitch + kCropX / d;
                cropped.insert(cropped.end(), line, line + kCropWidth / d);
            }
            plane += pitch * (240 / d);
        }
        reference.yuv.push_back(std::move(cropped));
    }
    return reference;
}

class TheoraPlayback : public ::testing::TestWithParam<PlaybackCase> {};

// Count, times and coverage hold at every level and for both kinds of frame.
void ExpectWholeStream(const PlaybackCase& c, const DecodeResult& played, const Reference& reference) {
    ASSERT_TRUE(played.opened);
    EXPECT_EQ(played.width, c.width);
    EXPECT_EQ(played.height, c.height);
    ASSERT_GT(reference.frameCount, 0);
    EXPECT_EQ(static_cast<int>(played.frames.size()), reference.frameCount);
    EXPECT_EQ(played.steps, reference.frameCount);
    for (size_t i = 0; i < played.frames.size(); ++i) {
        int64_t expected = static_cast<int64_t>(i) * c.rateDen * 10'000'000 / c.rateNum;
        EXPECT_EQ(played.frames[i].time, expected) << "frame " << i;
        EXPECT_EQ(played.frames[i].unwrittenRows, 0) << "frame " << i;
    }
}

TEST_P(TheoraPlayback, MatchesReferenceWithoutPostProcessing) {
    const PlaybackCase& c = GetParam();
    std::string path = c.make();
    Reference reference = ReferenceOf(c, path);
    for (FrameMemory memory : {FrameMemory::kSystem, FrameMemory::kSurface}) {
        SCOPED_TRACE(memory == FrameMemory::kSystem ? "system-memory frames" : "surface frames");
        DecodeResult played = DecodeFile(path, {.postProcessingLevel = 0, .memory = memory});
        ExpectWholeStream(c, played, reference);
        ASSERT_EQ(played.frames.size(), reference.yuv.size());
        if (c.chroma420) {
            for (size_t i = 0; i < played.frames.size(); ++i) {
                const std::vector<uint8_t>& ours = played.frames[i].yuv;
                const std::vector<uint8_t>& theirs = reference.yuv[i];
                EXPECT_EQ(Md5Hex(ours.data(), ours.size()), Md5Hex(theirs.data(), theirs.size()))
                    << "frame " << i;
            }
        } else {
            PlanePsnr psnr = MeanPsnr(played.frames, reference.yuv, c.width, c.height);
            std::printf("%s level 0: PSNR Y %.2f Cb %.2f Cr %.2f dB\n", c.name, psnr.y, psnr.cb, psnr.cr);
            // Luma is decoded identically; only the chroma subsampling differs.
            EXPECT_EQ(psnr.y, INFINITY);
            EXPECT_GT(psnr.cb, 35.0);
            EXPECT_GT(psnr.cr, 35.0);
        }
    }
}

TEST_P(TheoraPlayback, PostProcessedPicturesCloseToReference) {
    const PlaybackCase& c = GetParam();
    std::string path = c.make();
    Reference reference = ReferenceOf(c, path);
    DecodeResult played = DecodeFile(path, {.postProcessingLevel = 1, .memory = FrameMemory::kSurface});
    ExpectWholeStream(c, played, reference);
    PlanePsnr psnr = MeanPsnr(played.frames, reference.yuv, c.width, c.height);
    std::printf("%s level 1: PSNR Y %.2f Cb %.2f Cr %.2f dB over %zu frames\n", c.name, psnr.y, psnr.cb,
                psnr.cr, played.frames.size());
    ::testing::Test::RecordProperty("psnr_y", std::to_string(psnr.y));
    EXPECT_GT(psnr.y, 35.0);
    EXPECT_GT(psnr.cb, 35.0);
    EXPECT_GT(psnr.cr, 35.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TheoraPlayback, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlaybackCase>& info) { return info.param.name; });

// An odd picture size: the pool's frame is rounded up to even, and the extra
// row and column come from the coded frame, so the frame equals ffmpeg's
// decode of the same coded pictures at the even size.
TEST(TheoraOddPictureSize, FrameRoundedUpToEven) {
    std::string base = FfmpegFixture("theora_176x144.ogg",
                                     std::string("-f lavfi -i testsrc2=size=176x144:rate=25 -t 1") + kTheora);
    std::string odd = DerivedFixture("theora_175x143.ogg", [&] {
        std::vector<OggPage> pages = SplitPages(ReadFileBytes(base));
        int id = FindPage(pages, "\x80theora");
        if (id < 0)
            return std::vector<uint8_t>();
        std::vector<uint8_t>& body = pages[id].body;
        body[16] = 175;  // low bytes of the 24-bit picture width and height
        body[19] = 143;
        body[21] = 1;  // one row left below the picture, so it starts at the top
        return JoinPages(pages);
    });
    DecodeResult played = DecodeFile(odd, {.postProcessingLevel = 0});
    ASSERT_TRUE(played.opened);
    EXPECT_EQ(played.width, 175u);
    EXPECT_EQ(played.height, 143u);
    std::vector<std::string> reference = FfmpegFrameMd5(base);
    ASSERT_EQ(played.frames.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        EXPECT_EQ(played.frames[i].unwrittenRows, 0) << "frame " << i;
        EXPECT_EQ(played.frames[i].Md5(), reference[i]) << "frame " << i;
    }
}

TEST(TheoraTimes, FollowGranulePositions) {
    // Named points of the time rule: frame 1 at 30000/1001 and frame 25 at 25/1.
    DecodeResult ntsc = DecodeFile(Rows270());
    ASSERT_GT(ntsc.frames.size(), 1u);
    EXPECT_EQ(ntsc.frames[0].time, 0);
    EXPECT_EQ(ntsc.frames[1].time, 333'666);
    DecodeResult pal = DecodeFile(TheoraOnly());
    ASSERT_GT(pal.frames.size(), 25u);
    EXPECT_EQ(pal.frames[25].time, 10'000'000);
}

TEST(TheoraTimeMeasurement, ReleasesEveryFrameWithoutTheRenderer) {
    std::string path = TheoraVorbis();
    DecodeResult measured = DecodeFile(path, {.renderFrames = false});
    ASSERT_TRUE(measured.opened);
    EXPECT_EQ(measured.steps, FfprobeFrameCount(path));
    EXPECT_TRUE(measured.frames.empty());  // DeliverFrame never called
    // DecodeFile checked that the pool holds no frame afterwards.
}

}  // namespace
}  // namespace kelvra_test
