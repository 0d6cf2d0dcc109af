// The FFmpeg source against Debian's ffmpeg decoding the same fixtures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "ffmpeg/ffmpeg_source.h"
#include "ffmpeg_harness.h"
#include "frames/picture_time.h"
#include "support/fixtures.h"

namespace kelvra_test {
namespace {

using quon::CFFmpegSource;

struct MediaCase {
    const char* name;  // fixture file name; the extension picks the container
    const char* args;  // ffmpeg arguments that make it
    uint32_t width;
    uint32_t height;
    int rateNum;
    int rateDen;
    // 4:2:0 sources must match ffmpeg bit for bit; the others are converted
    // and may differ from ffmpeg's own conversion by rounding.
    bool identical;
};

const MediaCase kMedia[] = {
    // B-frames: the decoder holds pictures back, so the last ones come out only when drained.
    {"ffsrc-mpeg4.mp4", "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg4 -bf 2 -g 12", 176,
     144, 25, 1, true},
    // Audio is stream 0: the video stream is the second one.
    {"ffsrc-audio-first.mkv",
     "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i testsrc2=size=160x120:rate=30000/1001:duration=2 "
     "-map 0:a -map 1:v -c:a pcm_s16le -c:v mpeg4",
     160, 120, 30000, 1001, true},
    // A bare video elementary stream, without a system layer.
    {"ffsrc-elementary.m1v",
     "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg1video -bf 2 -f mpeg1video", 176, 144, 25,
     1, true},
    {"ffsrc-422.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v ffv1 -pix_fmt yuv422p", 160,
     120, 25, 1, false},
    {"ffsrc-444.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v ffv1 -pix_fmt yuv444p", 160,
     120, 25, 1, false},
    {"ffsrc-palette.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v png -pix_fmt pal8", 160,
     120, 25, 1, false},
    {"ffsrc-rgb24.nut", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v rawvideo -pix_fmt rgb24",
     160, 120, 25, 1, false},
    // Full-range 4:2:0 is converted to the video range, as ffmpeg does.
    {"ffsrc-jpeg-range.avi",
     "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mjpeg -pix_fmt yuvj420p", 160, 120, 25, 1,
     false},
};

std::string Fixture(const MediaCase& media) {
    return FfmpegFixture(media.name, media.args);
}

// Picture n of a stream at rateNum/rateDen pictures a second, in 100 ns units.
int64_t ExpectedTime(int n, int rateNum, int rateDen) {
    return quon::PictureTime(n, {uint32_t(rateNum), uint32_t(rateDen)});
}

class FFmpegSourceMedia : public ::testing::TestWithParam<MediaCase> {};

TEST_P(FFmpegSourceMedia, DecodesEveryPictureLikeFfmpeg) {
    const MediaCase& media = GetParam();
    std::string path = Fixture(media);
    CRecordingDownstream downstream;
    CFFmpegSource source(&downstream, nullptr, &path);
    ASSERT_TRUE(source.Open());
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(source.GetPictureSize(&width, &height));
    EXPECT_EQ(width, media.width);
    EXPECT_EQ(height, media.height);

    int steps = DecodeAll(source);
    EXPECT_FALSE(source.DecodeFrame()) << "the end stays the end";
    int expectedCount = FfprobeFrameCount(path);
    ASSERT_GT(expectedCount, 0);
    EXPECT_EQ(steps, expectedCount);
    ASSERT_EQ(downstream.delivered.size(), static_cast<size_t>(expectedCount));

    for (size_t n = 0; n < downstream.delivered.size(); ++n) {
        const CDeliveredFrame& frame = downstream.delivered[n];
        ASSERT_TRUE(frame.locked);
        EXPECT_EQ(frame.width, media.width);
        EXPECT_EQ(frame.height, media.height);
        EXPECT_EQ(frame.time, ExpectedTime(static_cast<int>(n), media.rateNum, media.rateDen))
            << "picture " << n;
    }

    if (media.identical) {
        EXPECT_EQ(downstream.Md5s(), FfmpegFrameMd5(path));
    } else {
        std::vector<std::vector<uint8_t>> reference = FfmpegDecodeYuv(path, media.width, media.height);
        ASSERT_EQ(reference.size(), downstream.delivered.size());
        double worst = INFINITY;
        for (size_t n = 0; n < reference.size(); ++n) {
            ASSERT_EQ(reference[n].size(), downstream.delivered[n].yuv.size());
            worst = std::min(
                worst, Psnr(reference[n].data(), downstream.delivered[n].yuv.data(), reference[n].size()));
        }
        RecordProperty("worst_psnr_db", std::isinf(worst) ? "identical" : std::to_string(worst));
        EXPECT_GE(worst, 45.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FFmpegSourceMedia, ::testing::ValuesIn(kMedia),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                             std::string name = info.param.name;
                             std::string clean;
                             for (char c : name.substr(6))
                                 clean += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return clean;
                         });

// Surface frames have a pitch larger than their width; the copy must use it.
TEST(FFmpegSourceFrames, SurfaceFramesUseTheReportedPitch) {
    std::string path = Fixture(kMedia[0]);
    quon::CDisplaySurface display;
    CNullPresenter presenter;
    ASSERT_TRUE(display.Initialize(&presenter));
    {
        CRecordingDownstream downstream(&display);
        CFFmpegSource source(&downstream, nullptr, &path);
        ASSERT_TRUE(source.Open());
        DecodeAll(source);
        ASSERT_FALSE(downstream.delivered.empty());
        EXPECT_GT(static_cast<uint32_t>(downstream.delivered[0].pitch), downstream.delivered[0].width);
        EXPECT_EQ(downstream.Md5s(), FfmpegFrameMd5(path));
    }
    display.DetachPresenter();
}

// A frame whose lock fails is still stamped and delivered, so it returns to the pool.
TEST(FFmpegSourceFrames, FailedLockStillDeliversEveryFrame) {
    std::string path = Fixture(kMedia[0]);
    quon::CDisplaySurface display;
    CNullPresenter presenter;
    ASSERT_TRUE(display.Initialize(&presenter));
    CRecordingDownstream downstream(&display);
    CFFmpegSource source(&downstream, nullptr, &path);
    ASSERT_TRUE(source.Open());
    display.DetachPresenter();  // surfaces can no longer be locked
    int steps = DecodeAll(source);
    EXPECT_EQ(steps, FfprobeFrameCount(path));
    ASSERT_EQ(downstream.delivered.size(), static_cast<size_t>(steps));
    for (size_t n = 0; n < downstream.delivered.size(); ++n) {
        EXPECT_FALSE(downstream.delivered[n].locked);
        EXPECT_EQ(downstream.delivered[n].time, ExpectedTime(static_cast<int>(n), 25, 1));
    }
}

// A pool already filled by an earlier source attempt keeps its size: the copy
// is clipped to the smaller of frame and picture, and leaves the rest alone.
TEST(FFmpegSourceFrames, CopyIsClippedToFrameAndPicture) {
    const MediaCase& media = kMedia[0];  // 176 x 144
    std::string path = Fixture(media);
    std::vector<std::vector<uint8_t>> reference = FfmpegDecodeYuv(path, media.width, media.height);
    ASSERT_FALSE(reference.empty());
    constexpr uint8_t kUntouched = 0x5a;
    struct Size {
        uint32_t width, height;
    } const sizes[] = {{320, 240}, {64, 48}, {176, 96}, {96, 144}};

    for (Size frameSize : sizes) {
        SCOPED_TRACE(std::to_string(frameSize.width) + "x" + std::to_string(frameSize.height));
        CRecordingDownstream downstream;
        quon::CFramePoolConfig earlier{3, frameSize.width, frameSize.height};
        downstream.pool.Configure(earlier, nullptr);
        downstream.pool.AllocateFrames();
        for (quon::CVideoFrame* frame : downstream.pool.frames)
            std::memset(frame->buffer, kUntouched, size_t(frame->width) * frame->height * 3 / 2);

        CFFmpegSource source(&downstream, nullptr, &path);
        ASSERT_TRUE(source.Open());
        DecodeAll(source);
        ASSERT_EQ(downstream.delivered.size(), reference.size());

        // Expected frame: the picture's top-left corner, the untouched fill beyond it.
        uint32_t w = frameSize.width, h = frameSize.height;
        uint32_t pw = media.width, ph = media.height;
        for (size_t n = 0; n < reference.size(); ++n) {
            const uint8_t* ref = reference[n].data();
            std::vector<uint8_t> expected(size_t(w) * h + 2 * size_t(w / 2) * (h / 2), kUntouched);
            for (uint32_t r = 0; r < std::min(h, ph); ++r)
                std::memcpy(&expected[size_t(r) * w], ref + size_t(r) * pw, std::min(w, pw));
            for (int plane = 0; plane < 2; ++plane) {
                uint8_t* out = expected.data() + size_t(w) * h + plane * size_t(w / 2) * (h / 2);
                const uint8_t* in = ref + size_t(pw) * ph + plane * size_t(pw / 2) * (ph / 2);
                for (uint32_t r = 0; r < std::min(h / 2, ph / 2); ++r)
                    std::memcpy(out + size_t(r) * (w / 2), in + size_t(r) * (pw / 2),
                                std::min(w / 2, pw / 2));
            }
            ASSERT_EQ(downstream.delivered[n].yuv, expected) << "picture " << n;
        }
    }
}

// Time measurement: every picture goes straight back to the pool.
TEST(FFmpegSourceFrames, RenderOffReleasesEveryFrameToThePool) {
    std::string path = Fixture(kMedia[1]);
    CRecordingDownstream downstream;
    CFFmpegSource source(&downstream, nullptr, &path);
    EXPECT_TRUE(source.renderFrames);
    source.renderFrames = false;
    ASSERT_TRUE(source.Open());
    // More pictures than the pool has frames: a frame not given back would block Acquire for good.
    int steps = DecodeAll(source);
    EXPECT_EQ(steps, FfprobeFrameCount(path));
    EXPECT_GT(steps, 5);
    EXPECT_TRUE(downstream.delivered.empty());
    ASSERT_EQ(downstream.pool.frames.size(), 5u);
    for (quon::CVideoFrame* frame : downstream.pool.frames)
        EXPECT_EQ(frame->useCount, 0);
}

// A pool that hands out no frame (closing) leaves each picture undelivered;
// decoding still runs through to the end.
TEST(FFmpegSourceFrames, ClosedPoolLeavesPicturesUndelivered) {
    std::string path = Fixture(kMedia[0]);
    CRecordingDownstream downstream;
    CFFmpegSource source(&downstream, nullptr, &path);
    ASSERT_TRUE(source.Open());
    downstream.pool.Close();
    EXPECT_EQ(DecodeAll(source), FfprobeFrameCount(path));
    EXPECT_TRUE(downstream.delivered.empty());
}

// A name that looks like "scheme:..." is still a file, and nothing but files is opened.
TEST(FFmpegSourceOpen, NamesAreAlwaysFiles) {
    std::string path = Fixture(kMedia[0]);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(FixtureDir().c_str()), 0);
    std::string schemeLike = "http:ffsrc-scheme.mp4";
    ::unlink(schemeLike.c_str());
    ASSERT_EQ(::symlink(path.c_str(), schemeLike.c_str()), 0);
    {
        CRecordingDownstream downstream;
        CFFmpegSource source(&downstream, nullptr, &schemeLike);
        EXPECT_TRUE(source.Open());
        EXPECT_EQ(DecodeAll(source), FfprobeFrameCount(path));
    }
    for (std::string url : {"tcp://127.0.0.1:9/x.mp4", "data:video/mp4;base64,AAAA"}) {
        CRecordingDownstream downstream;
        CFFmpegSource source(&downstream, nullptr, &url);
        EXPECT_FALSE(source.Open()) << url;
    }
    ::unlink(schemeLike.c_str());
    ASSERT_EQ(::chdir(previous), 0);
}

// Files that FFmpeg cannot play are refused by Open, and the source then goes cleanly.
TEST(FFmpegSourceOpen, RefusesWhatItCannotPlay) {
    std::string mp4 = Fixture(kMedia[0]);
    std::vector<uint8_t> bytes = ReadFileBytes(mp4);
    ASSERT_GT(bytes.size(), 1000u);
    std::string dir = FixtureDir() + "/";
    struct Case {
        const char* what;
        std::string path;
    } const cases[] = {
        {"missing file", dir + "ffsrc-no-such-file.mp4"},
        {"empty file", MakeFixture("ffsrc-empty.mp4", ": > \"$OUT\"")},
        {"text", MakeFixture("ffsrc-text.mp4", "printf 'not a video at all\\n%.0s' $(seq 200) > \"$OUT\"")},
        {"audio only", FfmpegFixture("ffsrc-audio.wav", "-f lavfi -i sine=duration=1")},
        // The index is at the end of this mp4: its first half has no usable moov.
        {"cut mp4", MakeFixture("ffsrc-cut.mp4",
                                "head -c " + std::to_string(bytes.size() / 2) + " '" + mp4 + "' > \"$OUT\"")},
        {"directory", FixtureDir()},
        // Wider than any frame the pipeline can hold.
        {"8200 pixels wide",
         FfmpegFixture("ffsrc-too-wide.nut",
                       "-f lavfi -i color=size=8200x2:rate=25:duration=0.2 -c:v rawvideo -pix_fmt gray")},
    };
    for (const Case& c : cases) {
        CRecordingDownstream downstream;
        CFFmpegSource source(&downstream, nullptr, &c.path);
        EXPECT_FALSE(source.Open()) << c.what;
        uint32_t w = 0, h = 0;
        EXPECT_FALSE(source.GetPictureSize(&w, &h)) << c.what;
        EXPECT_FALSE(source.DecodeFrame()) << c.what;
        EXPECT_TRUE(downstream.pool.frames.empty()) << c.what;
    }
    CRecordingDownstream downstream;
    CFFmpegSource noName(&downstream, nullptr, nullptr);
    EXPECT_FALSE(noName.Open());
}

// Damaged media end cleanly: no crash, no hang, never more pictures than the intact file.
TEST(FFmpegSourceOpen, DamagedMediaEndCleanly) {
    const MediaCase& es = kMedia[2];
    std::string intact = Fixture(es);
    int intactCount = FfprobeFrameCount(intact);
    std::string faststart = FfmpegFixture("ffsrc-faststart.mp4",
                                          "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg4 "
                                          "-movflags +faststart");
    size_t esSize = ReadFileBytes(intact).size();
    size_t mp4Size = ReadFileBytes(faststart).size();
    struct Case {
        const char* what;
        std::string path;
    } const cases[] = {
        {"elementary stream cut inside a picture",
         MakeFixture("ffsrc-cut.m1v",
                     "head -c " + std::to_string(esSize / 3 + 17) + " '" + intact + "' > \"$OUT\"")},
        // Junk behind a forged sequence header: the decoder switches to 1024 x 512
        // pictures, larger than the pool's frames.
        {"elementary stream with a forged header and junk in the middle",
         MakeFixture("ffsrc-junk.m1v",
                     "cp '" + intact +
                         "' \"$OUT\"; { printf '\\0\\0\\1\\263\\100\\2\\0\\23\\377\\377\\340\\30\\0\\0\\0'; "
                         "yes kelvra | head -c 3000; } | dd of=\"$OUT\" bs=1 seek=" +
                         std::to_string(esSize / 2) + " conv=notrunc status=none")},
        {"mp4 with its index first, cut in half",
         MakeFixture("ffsrc-faststart-cut.mp4",
                     "head -c " + std::to_string(mp4Size / 2) + " '" + faststart + "' > \"$OUT\"")},
    };
    for (const Case& c : cases) {
        CRecordingDownstream downstream;
        CFFmpegSource source(&downstream, nullptr, &c.path);
        ASSERT_TRUE(source.Open()) << c.what;
        int steps = DecodeAll(source, 10 * intactCount);
        RecordProperty(c.what, std::to_string(steps) + " of " + std::to_string(FfprobeFrameCount(c.path)));
        EXPECT_LE(steps, intactCount) << c.what;
        EXPECT_FALSE(source.DecodeFrame()) << c.what;
        for (size_t n = 0; n < downstream.delivered.size(); ++n)
            EXPECT_EQ(downstream.delivered[n].time, ExpectedTime(static_cast<int>(n), 25, 1)) << c.what;
    }
}

// A source destroyed in the middle of the stream, with pictures held in the
// decoder and a packet read, closes everything and keeps no frame.
TEST(FFmpegSourceOpen, DestroyedMidStream) {
    std::string path = Fixture(kMedia[0]);
    CRecordingDownstream downstream;
    {
        CFFmpegSource source(&downstream, nullptr, &path);
        ASSERT_TRUE(source.Open());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(source.DecodeFrame());
    }
    EXPECT_EQ(downstream.delivered.size(), 3u);
    for (quon::CVideoFrame* frame : downstream.pool.frames)
        EXPECT_EQ(frame->useCount, 0);
}

}  // namespace
}  // namespace kelvra_test
