// Whole files made by Debian's ffmpeg and mjpegtools: the decoder delivers
// exactly the pictures that ffprobe counts, in display order, at times that
// follow from the count and the picture rate. Pixels are not looked at here.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mpeg/video/decoder_test_harness.h"
#include "support/fixtures.h"
#include "support/mpeg_stream_writer.h"

namespace quon {
namespace {

struct FileCase {
    const char* name;
    std::string (*make)();
    uint32_t width, height;  // rounded up to whole macroblocks
    uint32_t rateMilli;
};

std::string FfmpegBPictures() {
    return kelvra_test::FfmpegFixture(
        "mpeg1-bpictures.mpg",
        "-f lavfi -i testsrc=size=352x240:rate=25 -t 2 -c:v mpeg1video -bf 2 -g 12 -f mpeg");
}

std::string FfmpegNtscVcd() {
    return kelvra_test::FfmpegFixture(
        "ntsc-vcd.mpg",
        "-f lavfi -i testsrc=size=352x240:rate=30000/1001 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -target ntsc-vcd -bf 2");
}

std::string FfmpegOddSize() {
    return kelvra_test::FfmpegFixture(
        "mpeg1-250x170.mpg", "-f lavfi -i testsrc=size=250x170:rate=24 -t 2 -c:v mpeg1video -bf 2 -f mpeg");
}

std::string MjpegtoolsVcd() {
    return kelvra_test::MakeFixture(
        "mjpegtools-vcd.mpg",
        "set -e; d=$(mktemp -d); trap 'rm -rf \"$d\"' EXIT; "
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x240:rate=30000/1001 -t 2 "
        "-pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -f 1 -v 0 -o \"$d/v.m1v\"; "
        "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
        "-c:a mp2 -b:a 224k -f mp2 \"$d/a.mp2\"; "
        "mplex -f 1 -v 0 -o \"$OUT\" \"$d/v.m1v\" \"$d/a.mp2\"");
}

const FileCase kFiles[] = {
    {"ffmpeg, B pictures", FfmpegBPictures, 352, 240, 25000},
    {"ffmpeg, NTSC Video CD with audio and padding", FfmpegNtscVcd, 352, 240, 29970},
    {"ffmpeg, 250 x 170", FfmpegOddSize, 256, 176, 24000},
    {"mjpegtools, Video CD", MjpegtoolsVcd, 352, 240, 29970},
};

class DecoderFiles : public testing::TestWithParam<FileCase> {};

TEST_P(DecoderFiles, DeliversEveryPictureInDisplayOrderAtItsTime) {
    const FileCase& c = GetParam();
    const std::string path = c.make();
    const int expected = kelvra_test::FfprobeFrameCount(path);
    ASSERT_GT(expected, 10) << path;

    DecoderUnderTest t(std::unique_ptr<CStream>(CreateFileStream(path.c_str())));
    ASSERT_NE(t.decoder, nullptr) << "not taken for a system stream with video";
    EXPECT_EQ(t.RunToEnd(), "");
    EXPECT_EQ(t.decoder->sequence.pictureRateMilli, c.rateMilli);

    const std::vector<Delivery>& delivered = t.downstream.delivered;
    ASSERT_EQ(static_cast<int>(delivered.size()), expected);
    for (size_t n = 0; n < delivered.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "picture " << n);
        EXPECT_EQ(delivered[n].time, static_cast<int64_t>(n * 10'000'000'000ull / c.rateMilli));
        EXPECT_EQ(delivered[n].width, c.width);
        EXPECT_EQ(delivered[n].height, c.height);
        // Within a group the temporal references count up by one; a new group starts lower.
        if (n > 0 && delivered[n].temporalReference > delivered[n - 1].temporalReference) {
            EXPECT_EQ(delivered[n].temporalReference, delivered[n - 1].temporalReference + 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderFiles, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

}  // namespace
}  // namespace quon

namespace quon {
namespace {

std::string Elementary(const std::string& name, const std::string& size, int frames) {
    return kelvra_test::FfmpegFixture(name, "-f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " +
                                                std::to_string(frames) +
                                                " -c:v mpeg1video -bf 2 -f mpeg1video");
}

TEST(DecoderFiles, PicturesOfASequenceOfAnotherSizeArePassedOver) {
    // Real macroblocks in a larger and in a smaller sequence than the first:
    // none may reach outside the picture buffers or the frames.
    const std::string first = Elementary("cif-quarter-a.m1v", "176x144", 10);
    const std::string larger = Elementary("cif.m1v", "352x288", 6);
    const std::string smaller = Elementary("cif-sixteenth.m1v", "80x64", 4);
    const std::string again = Elementary("cif-quarter-b.m1v", "176x144", 7);
    std::vector<uint8_t> elementary;
    for (const std::string& path : {first, larger, smaller, again}) {
        const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(path);
        ASSERT_FALSE(bytes.empty()) << path;
        elementary.insert(elementary.end(), bytes.begin(), bytes.end());
    }
    DecoderUnderTest t(kelvra_test::WrapVideo(elementary));
    ASSERT_NE(t.decoder, nullptr);
    EXPECT_EQ(t.RunToEnd(), "");
    EXPECT_EQ(t.downstream.delivered.size(), 17u);
    for (const Delivery& d : t.downstream.delivered) {
        EXPECT_EQ(d.width, 176u);
        EXPECT_EQ(d.height, 144u);
    }
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

TEST(DecoderFiles, DamagedFilesEndCleanlyOrWithAStreamError) {
    // Seeded damage to a real file: overwritten bytes, zeroed runs and cuts,
    // in the system layer and in the video data alike. Each must end with a
    // clean end or one of the decoder's errors, never a crash or a hang.
    const std::vector<uint8_t> original = kelvra_test::ReadFileBytes(FfmpegBPictures());
    ASSERT_GT(original.size(), 10000u);
    std::mt19937 random(20261218);
    for (int variant = 0; variant < 60; ++variant) {
        std::vector<uint8_t> damaged = original;
        const size_t at = random() % damaged.size();
        switch (variant % 3) {
            case 0:
                for (int i = 0; i < 12; ++i)
                    damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
                break;
            case 1:
                std::fill(
                    damaged.begin() + static_cast<long>(at),
                    damaged.begin() + static_cast<long>(std::min(damaged.size(), at + 1 + random() % 3000)),
                    0);
                break;
            default:
                damaged.resize(at);
                break;
        }
        DecoderUnderTest t(damaged);
        if (t.decoder == nullptr)
            continue;  // the system header itself was hit
        const std::string outcome = t.RunToEnd(1000000);
        EXPECT_TRUE(outcome == "" || outcome == "This is not an MPEG stream." ||
                    outcome == "Improper or missing sequence end code." ||
                    outcome == "Not supported - D Frame")
            << "variant " << variant << ": " << outcome;
        EXPECT_LE(t.downstream.delivered.size(), 60u) << "variant " << variant;
    }
}

}  // namespace
}  // namespace quon
