// The FFmpeg source end to end, through kelvra-bench.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "ffmpeg/ffmpeg_binding.h"
#include "support/fixtures.h"
#include "support/skip_policy.h"

#ifdef KELVRA_BENCH_PROGRAM

namespace kelvra_test {
namespace {

struct BenchRun {
    int status = -1;
    std::string out;      // framemd5 lines or YUV4MPEG2
    std::string summary;  // the "source=... frames=..." line
    std::string err;      // all of stderr
};

using kelvra_test::ShellQuote;

// `prefix` runs the bench command inside something (a namespace that hides
// FFmpeg's libraries).
BenchRun RunBench(const std::string& args, const std::string& prefix = "") {
    std::string log = FixtureDir() + "/ffsrc-bench-" + std::to_string(::getpid()) + ".log";
    std::string bench = std::string(KELVRA_BENCH_PROGRAM) + " " + args + " 2>" + ShellQuote(log);
    CommandResult run = RunCommand(prefix.empty() ? bench : prefix + " " + bench);
    BenchRun result;
    result.status = run.exitCode;
    result.out = run.output;
    std::vector<uint8_t> err = ReadFileBytes(log);
    result.err.assign(err.begin(), err.end());
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("source=", 0) == 0)
            result.summary = line;
    ::unlink(log.c_str());
    return result;
}

std::vector<std::string> Md5Column(const std::string& framemd5) {
    std::vector<std::string> md5s;
    std::istringstream lines(framemd5);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t comma = line.rfind(',');
        md5s.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return md5s;
}

struct BenchCase {
    const char* name;
    const char* args;
    const char* size;
    const char* y4mRate;  // the rate the bench derives from the frame times
    bool identical;       // 4:2:0: bit-exact with ffmpeg
};

const BenchCase kCases[] = {
    {"ffsrc-mpeg4.mp4", "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg4 -bf 2 -g 12",
     "176x144", "F25:1", true},
    {"ffsrc-audio-first.mkv",
     "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i testsrc2=size=160x120:rate=30000/1001:duration=2 "
     "-map 0:a -map 1:v -c:a pcm_s16le -c:v mpeg4",
     "160x120", "F30000:1001", true},
    // MPEG-2 video: the MPEG-1 decoder refuses it, though it begins like MPEG-1 video.
    {"ffsrc-elementary.m2v",
     "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg2video -bf 2 -f mpeg2video", "176x144",
     "F25:1", true},
    {"ffsrc-422.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v ffv1 -pix_fmt yuv422p",
     "160x120", "F25:1", false},
    {"ffsrc-palette.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v png -pix_fmt pal8",
     "160x120", "F25:1", false},
    {"ffsrc-rgb24.nut", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v rawvideo -pix_fmt rgb24",
     "160x120", "F25:1", false},
    // MPEG-2 in a DVD-style program stream, and in an MPEG-1 system stream:
    // the MPEG-1 source refuses both.
    {"ffsrc-mpeg2.vob",
     "-f lavfi -i testsrc2=s=352x288:r=25:d=1 -c:v mpeg2video -b:v 2000k -g 12 -bf 2 -f vob", "352x288",
     "F25:1", true},
    {"ffsrc-mpeg2-system.mpg", "-f lavfi -i testsrc2=s=176x144:r=25:d=1 -c:v mpeg2video -g 12 -bf 2 -f mpeg",
     "176x144", "F25:1", true},
};

class FFmpegThroughBench : public ::testing::TestWithParam<BenchCase> {};

// Chosen on its own (the other sources refuse these files) and when forced.
TEST_P(FFmpegThroughBench, PlaysLikeFfmpeg) {
    const BenchCase& c = GetParam();
    std::string path = FfmpegFixture(c.name, c.args);
    int count = FfprobeFrameCount(path);
    ASSERT_GT(count, 0);
    for (const char* source : {"", "--source=ffmpeg "}) {
        SCOPED_TRACE(source);
        BenchRun md5 = RunBench(std::string(source) + "--framemd5 " + ShellQuote(path));
        ASSERT_EQ(md5.status, 0);
        EXPECT_EQ(
            md5.summary.rfind(
                std::string("source=ffmpeg size=") + c.size + " frames=" + std::to_string(count) + " ", 0),
            0u)
            << md5.summary;
        std::vector<std::string> ours = Md5Column(md5.out);
        EXPECT_EQ(ours.size(), static_cast<size_t>(count));
        if (c.identical) {
            EXPECT_EQ(ours, FfmpegFrameMd5(path));
        }
    }

    BenchRun y4m = RunBench("--source=ffmpeg --y4m=- " + ShellQuote(path));
    ASSERT_EQ(y4m.status, 0);
    std::string header = y4m.out.substr(0, y4m.out.find('\n'));
    EXPECT_NE(header.find(std::string(" ") + c.y4mRate + " "), std::string::npos) << header;
    if (!c.identical) {
        unsigned width = 0, height = 0;
        ASSERT_EQ(std::sscanf(c.size, "%ux%u", &width, &height), 2);
        std::vector<std::vector<uint8_t>> reference = FfmpegDecodeYuv(path, width, height);
        ASSERT_EQ(reference.size(), static_cast<size_t>(count));
        size_t at = header.size() + 1;
        double worst = INFINITY;
        for (const std::vector<uint8_t>& frame : reference) {
            at = y4m.out.find('\n', at) + 1;  // the FRAME line
            ASSERT_LE(at + frame.size(), y4m.out.size());
            worst = std::min(worst, Psnr(frame.data(), reinterpret_cast<const uint8_t*>(y4m.out.data()) + at,
                                         frame.size()));
            at += frame.size();
        }
        RecordProperty("worst_psnr_db", std::isinf(worst) ? "identical" : std::to_string(worst));
        EXPECT_GE(worst, 45.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FFmpegThroughBench, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BenchCase>& info) {
                             std::string clean;
                             for (char ch : std::string(info.param.name).substr(6))
                                 clean += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return clean;
                         });

// Forced onto the MPEG-1 source, MPEG-2 is refused with the reason.
TEST(FFmpegThroughBench, Mpeg2ForcedOntoTheMpeg1SourceIsRefusedAsMpeg2) {
    for (const BenchCase& c : kCases) {
        if (std::string(c.name).find("mpeg2") == std::string::npos)
            continue;
        SCOPED_TRACE(c.name);
        BenchRun run = RunBench("--source=mpeg1 " + ShellQuote(FfmpegFixture(c.name, c.args)));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("This is an MPEG-2 stream, not MPEG-1."), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

// Runs a command in a private mount namespace in which FFmpeg's library
// files read as empty, so loading them fails; empty when that cannot be set up
// (no privilege for namespaces).
std::string WithoutFFmpegPrefix() {
    std::string hide;
    for (const char* name : {"libavformat.so.", "libavcodec.so.", "libavutil.so.", "libswscale.so."}) {
        CommandResult found = RunCommand(std::string("ldconfig -p | awk '$1 ~ /^") + name +
                                         "[0-9]+$/ {print $NF}' | xargs -r realpath | sort -u");
        std::istringstream paths(found.output);
        for (std::string file; std::getline(paths, file);)
            hide += "mount --bind /dev/null " + file + " || exit 97; ";
    }
    if (hide.empty())
        return "";
    std::string prefix = "unshare -m --propagation private sh -c '" + hide + "exec \"$@\"' sh";
    if (RunCommand(prefix + " true 2>/dev/null").exitCode != 0)
        return "";
    // The command's words follow the prefix.
    return prefix;
}

// Without FFmpeg's libraries, MPEG-1 system streams and Theora files play
// exactly as before, and files only FFmpeg could open are refused.
TEST(FFmpegThroughBenchUnavailable, OtherSourcesStillPlay) {
    std::string prefix = WithoutFFmpegPrefix();
    if (prefix.empty())
        KELVRA_SKIP_ON_THIS_MACHINE() << "cannot hide the libraries here (mount namespaces need privilege)";

    std::string mpg = FfmpegFixture(
        "ffsrc-system.mpg", "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v mpeg1video -f mpeg");
    std::string ogv = FfmpegFixture("ffsrc-theora.ogv",
                                    "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v libtheora");
    for (const std::string& path : {mpg, ogv}) {
        SCOPED_TRACE(path);
        BenchRun with = RunBench("--framemd5 " + ShellQuote(path));
        BenchRun without = RunBench("--framemd5 " + ShellQuote(path), prefix);
        EXPECT_NE(without.status, 1) << "refused";
        EXPECT_EQ(without.status, with.status);
        ASSERT_FALSE(without.summary.empty());
        // Same source, size and frames; only the timing differs.
        EXPECT_EQ(without.summary.substr(0, without.summary.find(" seconds=")),
                  with.summary.substr(0, with.summary.find(" seconds=")));
        EXPECT_EQ(Md5Column(without.out), Md5Column(with.out));
    }
    for (const BenchCase& c : {kCases[0], kCases[2]}) {
        std::string path = FfmpegFixture(c.name, c.args);
        for (const char* source : {"", "--source=ffmpeg "}) {
            const BenchRun without = RunBench(source + ShellQuote(path), prefix);
            EXPECT_EQ(without.status, 1) << source << path;
            // The library that cannot be loaded, and the package that brings it.
            EXPECT_NE(without.err.find("no source accepts this file: cannot load libavutil.so." +
                                       std::to_string(LIBAVUTIL_VERSION_MAJOR) +
                                       ", which Debian's package libavutil" +
                                       std::to_string(LIBAVUTIL_VERSION_MAJOR) + " brings: "),
                      std::string::npos)
                << source << without.err;
        }
        EXPECT_EQ(RunBench(ShellQuote(path)).status, 0) << "plays again outside the namespace: " << path;
    }
}

}  // namespace
}  // namespace kelvra_test

#endif  // KELVRA_BENCH_PROGRAM
