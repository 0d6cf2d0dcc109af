// The headers of the bench's framemd5 and YUV4MPEG2 outputs state a stream's
// sample aspect, chroma siting, sample range and fields as ffmpeg's own
// outputs state them, for every source: Debian's ffmpeg is the reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/bench/bench_program.h"
#include "support/fixtures.h"

#ifdef KELVRA_BENCH_PROGRAM

namespace {

using kelvra_test::ShellQuote;

// framemd5's header lines but #software, which names the program.
std::string Md5Header(const std::string& text) {
    std::istringstream lines(text);
    std::string header;
    for (std::string line; std::getline(lines, line) && !line.empty() && line[0] == '#';)
        if (line.rfind("#software", 0) != 0)
            header += line + "\n";
    return header;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string FfmpegMd5Header(const std::string& path) {
    return Md5Header(kelvra_test::RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                                             " -frames:v 1 -f framemd5 -pix_fmt yuv420p - 2>/dev/null")
                         .output);
}

std::string FfmpegY4mHeader(const std::string& path) {
    return FirstLine(kelvra_test::RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                                             " -frames:v 1 -f yuv4mpegpipe - 2>/dev/null")
                         .output);
}

void ExpectHeadersAsFfmpeg(const std::string& path, const std::string& source) {
    const BenchRun md5 = Bench("--framemd5 --frames=1 " + ShellQuote(path));
    ASSERT_EQ(md5.status, 0) << md5.err;
    EXPECT_NE(md5.err.find("source=" + source + " "), std::string::npos) << md5.err;
    EXPECT_EQ(Md5Header(md5.out), FfmpegMd5Header(path));
    const BenchRun y4m = Bench("--y4m=- --frames=1 " + ShellQuote(path));
    ASSERT_EQ(y4m.status, 0) << y4m.err;
    EXPECT_EQ(FirstLine(y4m.out), FfmpegY4mHeader(path));
}

// One fixture per source, each with samples that are not square; `states`
// is a part of ffmpeg's Y4M header, so that the case shows what it claims.
TEST(BenchHeaders, StateTheAspectSitingRangeAndFieldsAsFfmpeg) {
    struct Case {
        std::string name;
        std::string args;
        std::string source;
        std::string states;
    } const cases[] = {
        {"aspect-mpeg1-16x9.mpg",
         "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 3 -c:v mpeg1video -aspect 16:9 -f mpeg",
         "mpeg1", " Ip A64:45 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED"},
        {"aspect-theora-4x3.ogv",
         "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -vf setsar=4/3 -c:v libtheora", "theora",
         " A4:3 C420jpeg"},
        // DVD-style: MPEG-2 in a program stream, 16:9 at 480 lines, interlaced, top field first.
        {"aspect-mpeg2-32x27.vob",
         "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 3 -c:v mpeg2video -flags +ilme+ildct "
         "-top 1 -aspect 16:9 -f vob",
         "ffmpeg", " It A32:27 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=LIMITED"},
        {"aspect-mpeg2-bff.vob",
         "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 3 -c:v mpeg2video -flags +ilme+ildct -top 0 "
         "-aspect 4:3 -f vob",
         "ffmpeg", " Ib A16:15 C420mpeg2"},
        {"aspect-h264-sar.mp4",
         "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -vf setsar=8/9 -c:v libx264 -pix_fmt yuv420p",
         "ffmpeg", " A8:9 C420mpeg2 XYSCSS=420MPEG2"},
        // Full range, as a JPEG codec gives it.
        {"aspect-mjpeg-full.avi",
         "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v mjpeg -pix_fmt yuvj420p -q:v 3",
         "ffmpeg", " XCOLORRANGE=FULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = kelvra_test::FfmpegFixture(c.name, c.args);
        ASSERT_NE(FfmpegY4mHeader(path).find(c.states), std::string::npos) << FfmpegY4mHeader(path);
        ExpectHeadersAsFfmpeg(path, c.source);
    }
}

// The 14 pel aspect ratios of MPEG-1 video, and the forbidden and reserved
// codes (aspect unknown), written into a sequence header made by ffmpeg.
TEST(BenchHeaders, EveryMpeg1PelAspectCodeAsFfmpeg) {
    for (int code = 0; code < 16; ++code) {
        SCOPED_TRACE("pel_aspect_ratio " + std::to_string(code));
        char byte[8];
        // The header's eighth byte: the aspect code, then picture_rate 3 (25 Hz).
        std::snprintf(byte, sizeof byte, "\\%03o", code << 4 | 3);
        const std::string path = kelvra_test::MakeFixture(
            "aspect-pel-" + std::to_string(code) + ".m1v",
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 2 "
            "-c:v mpeg1video -f mpeg1video \"$OUT\" && printf '" +
                std::string(byte) + "' | dd of=\"$OUT\" bs=1 seek=7 conv=notrunc status=none");
        ExpectHeadersAsFfmpeg(path, "mpeg1");
    }
}

}  // namespace

#endif  // KELVRA_BENCH_PROGRAM
