// Whole files made by Debian's ffmpeg and mjpegtools: the decoder delivers
// exactly the pictures that ffprobe counts, in display order, at times that
// follow from the count and the picture rate. Pixels are not looked at here.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/decoder_under_test.h"
#include "support/fixtures.h"
#include "support/mpeg_stream_writer.h"

using kelvra_test::CDeliveredFrame;
using kelvra_test::DecoderUnderTest;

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

// Streams without a sequence end code whose last block ends in the last word
// of the data (it was taken for the end of the block a word early) and whose
// last macroblock ends on the last bit of a word (a peek there ran past the
// data): both lost the last two pictures to a stream error.
std::string FfmpegLastBlockInLastWord() {
    return kelvra_test::FfmpegFixture(
        "mpeg1-last-word.mpg",
        "-f lavfi -i testsrc=size=176x120:rate=25:duration=5 -c:v mpeg1video -bf 2 -f mpeg");
}

std::string FfmpegEndOnWordBoundary() {
    return kelvra_test::FfmpegFixture(
        "mpeg1-word-boundary-end.mpg",
        "-f lavfi -i testsrc=size=112x80:rate=25 -t 2 -c:v mpeg1video -b:v 800k "
        "-g 12 -bf 0 -slices 2 -threads 2 -f mpeg");
}

const FileCase kFiles[] = {
    {"ffmpeg, B pictures", FfmpegBPictures, 352, 240, 25000},
    {"ffmpeg, last block in the last word", FfmpegLastBlockInLastWord, 176, 128, 25000},
    {"ffmpeg, data ends on a word boundary", FfmpegEndOnWordBoundary, 112, 80, 25000},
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
    EXPECT_EQ(t.decoder->Sequence().pictureRateMilli, c.rateMilli);

    const std::vector<CDeliveredFrame>& delivered = t.downstream.delivered;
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
    for (const CDeliveredFrame& d : t.downstream.delivered) {
        EXPECT_EQ(d.width, 176u);
        EXPECT_EQ(d.height, 144u);
    }
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

TEST(DecoderFiles, AStreamCutInsideAPictureShowsItAndTheHeldReference) {
    // Cut anywhere in the last picture's slices, the picture is shown as far
    // as it was decoded, and the reference held back for display after it;
    // then the stream ends with the cut error, wherever the cut lands. Cut
    // right after its picture header, the picture has nothing of its own
    // and is not shown. Whole, it ends cleanly.
    const std::vector<uint8_t> whole =
        kelvra_test::ReadFileBytes(Elementary("cut-source.m1v", "176x144", 10));
    ASSERT_GT(whole.size(), 1000u);
    size_t lastPicture = 0;
    for (size_t i = 0; i + 4 < whole.size(); ++i)
        if (whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 1 && whole[i + 3] == 0)
            lastPicture = i;
    size_t firstSlice = lastPicture + 4;
    while (firstSlice + 4 < whole.size() && !(whole[firstSlice] == 0 && whole[firstSlice + 1] == 0 &&
                                              whole[firstSlice + 2] == 1 && whole[firstSlice + 3] == 1))
        ++firstSlice;
    ASSERT_LT(firstSlice + 64, whole.size());

    auto decodeCut = [&whole](size_t cut, std::string* outcome) {
        DecoderUnderTest t(kelvra_test::WrapVideo(std::vector<uint8_t>(whole.begin(), whole.begin() + cut)));
        EXPECT_NE(t.decoder, nullptr);
        if (t.decoder == nullptr)
            return size_t{0};
        *outcome = t.RunToEnd();
        return t.downstream.delivered.size();
    };
    std::string outcome;
    for (size_t cut = firstSlice + 6; cut < whole.size(); cut += 5) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << whole.size());
        EXPECT_EQ(decodeCut(cut, &outcome), 10u);
        EXPECT_EQ(outcome, kStreamCutMessage);
    }
    // The last byte holds the last macroblock's last motion code.
    EXPECT_EQ(decodeCut(whole.size() - 1, &outcome), 10u);
    EXPECT_EQ(outcome, kStreamCutMessage);
    EXPECT_EQ(decodeCut(firstSlice, &outcome), 9u);
    EXPECT_EQ(outcome, kStreamCutMessage);
    EXPECT_EQ(decodeCut(whole.size(), &outcome), 10u);
    EXPECT_EQ(outcome, "");
}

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
                    outcome == "Improper or missing sequence end code." || outcome == kStreamCutMessage ||
                    outcome == "Not supported - D Frame")
            << "variant " << variant << ": " << outcome;
        EXPECT_LE(t.downstream.delivered.size(), 60u) << "variant " << variant;
    }
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// Two streams of 25 pictures each, joined with cat: mjpegtools' end with an
// ISO 11172 end code, which the next stream's pack header follows; ffmpeg's
// with none. The video goes on with the second stream's sequence header.
std::string JoinedStreams(const char* name, const char* encode) {
    const std::string one = std::string(
                                "src() { ffmpeg -nostdin -loglevel error -f lavfi -i $1=size=176x144:rate=25 "
                                "-frames:v 25 ") +
                            encode + "; }; ";
    return kelvra_test::MakeFixture(
        name,
        "set -e; d=$(mktemp -d); trap 'rm -rf \"$d\"' EXIT; " + one +
            "src testsrc \"$d/a.mpg\"; src testsrc2 \"$d/b.mpg\"; cat \"$d/a.mpg\" \"$d/b.mpg\" > \"$OUT\"");
}

TEST(DecoderFiles, JoinedSystemStreamsPlayToTheirEnd) {
    const struct {
        const char* name;
        const char* encode;  // a shell command after the source's arguments, writing $2
    } cases[] = {
        {"joined-mjpegtools.mpg",
         "-f yuv4mpegpipe -pix_fmt yuv420p - | mpeg2enc -f 0 -v 0 -o \"$2.m1v\" && "
         "mplex -f 0 -v 0 -o \"$2\" \"$2.m1v\""},
        {"joined-ffmpeg.mpg", "-c:v mpeg1video -bf 2 -g 12 -f mpeg \"$2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = JoinedStreams(c.name, c.encode);
        ASSERT_EQ(kelvra_test::FfprobeFrameCount(path), 50);
        // The standard decode's pictures are ffmpeg's, sample for sample.
        const kelvra_test::DecodeResult ours = kelvra_test::DecodeFileWithKelvra(path, DecodeMode::kStandard);
        EXPECT_EQ(ours.error, "");
        const std::vector<std::string> reference = kelvra_test::FfmpegFrameMd5(path);
        ASSERT_EQ(ours.pictures.size(), reference.size());
        for (size_t n = 0; n < reference.size(); ++n) {
            EXPECT_EQ(ours.pictures[n].Md5(), reference[n]) << "picture " << n;
            EXPECT_EQ(ours.pictures[n].time, static_cast<int64_t>(n * 400'000)) << "picture " << n;
        }
    }
}

}  // namespace
}  // namespace quon
