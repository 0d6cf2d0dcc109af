/*
 * Tests the bench from the inside out: first the command line parser, then the frame writer and
 * the sink in process, and last the built program run as a child. The in-process tests compute
 * their expected bytes and digests themselves, while the program tests mostly compare against what
 * ffmpeg makes of the same fixture. The program part is compiled only when KELVRA_BENCH_PROGRAM is
 * defined, and goes through Bench, which returns the exit status, both output streams and the
 * elapsed time.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/bench/bench_options.h"
#include "app/bench/bench_program.h"
#include "app/bench/bench_sink.h"
#include "app/bench/bench_writer.h"
#include "support/fixtures.h"

namespace {

using quon::CBenchOptions;

// ---- command line -------------------------------------------------------

struct ParseCase {
    std::vector<std::string> args;
    // When false, the fields below are not compared; only a non-empty error text is required.
    bool ok;
    quon::SourceKind source = quon::kNoSource;
    bool realtime = false, framemd5 = false, y4m = false;
    // -1 stands for no limit given. It differs from 0, which --frames=0 sets explicitly.
    int64_t maxFrames = -1;
    quon::DecodeMode decodeMode = quon::DecodeMode::kStandard;
};

// Walks a table of command lines. A row that names only its arguments and `true` still checks the
// defaults, since the remaining fields of ParseCase hold the values expected without options.
TEST(BenchOptions, ParsesTheCommandLine) {
    using quon::kFFmpegSource, quon::kMpeg1Source, quon::kNoSource, quon::kTheoraSource;
    const ParseCase cases[] = {
        {{"a.mpg"}, true, kNoSource, false, false, false, -1},
        {{"--source=mpeg1", "--framemd5", "a.mpg"}, true, kMpeg1Source, false, true, false, -1},
        {{"--source=theora", "--realtime", "a.mpg"}, true, kTheoraSource, true, false, false, -1},
        {{"--source=ffmpeg", "--y4m=out.y4m", "--frames=7", "a.mpg"},
         true,
         kFFmpegSource,
         false,
         false,
         true,
         7},
        {{"--source=auto", "--frames=0", "--", "-odd-name.mpg"}, true, kNoSource, false, false, false, 0},
        {{"--framemd5", "--y4m=out.y4m", "a.mpg"}, true, kNoSource, false, true, true, -1},
        {{}, false},
        {{"--framemd5"}, false},
        // Several files, and the options that go with them.
        {{"a.mpg", "b.mpg"}, true},
        {{"-j", "4", "--timeout=2.5", "--junit=r.xml", "--recursive", "--fail-fast", "a.mpg", "dir"}, true},
        {{"--jobs=0", "--keep-going", "--quiet", "a.mpg"}, true},
        {{"--jobs=-1", "a.mpg"}, false},
        {{"--jobs=x", "a.mpg"}, false},
        {{"--timeout=0", "a.mpg"}, false},
        {{"--junit=", "a.mpg"}, false},
        {{"--fail-fast", "--keep-going", "a.mpg"}, false},
        {{"--source=vp9", "a.mpg"}, false},
        {{"--frames=-1", "a.mpg"}, false},
        {{"--frames=3x", "a.mpg"}, false},
        {{"--frames=", "a.mpg"}, false},
        {{"--y4m=", "a.mpg"}, false},
        {{"--framemd5", "--y4m=-", "a.mpg"}, false},  // both on stdout
        // The standard decode unless --fast; --exact names the default.
        {{"--fast", "a.mpg"}, true, kNoSource, false, false, false, -1, quon::DecodeMode::kFast},
        {{"--exact", "--framemd5", "a.mpg"}, true, kNoSource, false, true, false, -1},
        {{"--fast", "--exact", "a.mpg"}, false},
    };
    for (const ParseCase& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        // Fresh for each row, so that an option set by one command line cannot show up in the
        // next.
        CBenchOptions options;
        std::string error;
        // A wrong verdict ends the test here, because the options of a command line that was
        // wrongly refused mean nothing.
        ASSERT_EQ(quon::ParseBenchOptions(c.args, &options, &error), c.ok) << joined << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << joined;
            continue;
        }
        EXPECT_EQ(options.source, c.source) << joined;
        EXPECT_EQ(options.realtime, c.realtime) << joined;
        EXPECT_EQ(options.framemd5, c.framemd5) << joined;
        EXPECT_EQ(options.y4m, c.y4m) << joined;
        EXPECT_EQ(options.maxFrames, c.maxFrames) << joined;
        EXPECT_EQ(options.decodeMode, c.decodeMode) << joined;
    }
}

// ---- frame writer -------------------------------------------------------

std::string ReadAll(std::FILE* file) {
    // The writer leaves the position at the end of what it wrote, and a stdio stream must be
    // repositioned between writing and reading.
    std::rewind(file);
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    return text;
}

// A 5x3 picture in a 6x4 frame at a padded pitch: only the picture's bytes,
// with chroma planes of ceil(5/2) x ceil(3/2), are written, Cb before Cr; the
// headers state the source's rate.
TEST(BenchWriter, CropsToThePictureAndWritesFramemd5AndY4m) {
    const int32_t pitch = 64;
    // Room for 64 * 4 luma bytes and half as many for chroma, 384 in all. The 0xee filling marks
    // padding: if any of it were written, sizes and digests would no longer match.
    std::vector<uint8_t> surface(size_t(pitch) * 4 * 3 / 2, 0xee);
    const quon::CFrameView view = quon::Yv12View(surface.data(), pitch, 6, 4);
    uint8_t* y = view.y;
    uint8_t* cr = view.cr;
    uint8_t* cb = view.cb;
    // Each value tells its own place, so row 2, column 3 holds 23. A wrong pitch or a shifted crop
    // therefore changes the output. The last row and column are filled too, and must not appear in
    // it.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            y[r * pitch + c] = uint8_t(10 * r + c);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            // The two chroma planes use separate value ranges, 100 to 112 for Cr and 200 to 212
            // for Cb, so that swapped planes show up. Their rows are half the luma pitch apart.
            cr[r * (pitch / 2) + c] = uint8_t(100 + 10 * r + c);
            cb[r * (pitch / 2) + c] = uint8_t(200 + 10 * r + c);
        }
    // Built by hand in output order: 5 * 3 luma bytes, then 3 * 2 for Cb and 3 * 2 for Cr, 27 in
    // all. The digest lines below state the same 27 as the frame size.
    std::vector<uint8_t> expected;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            expected.push_back(uint8_t(10 * r + c));
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            expected.push_back(uint8_t(200 + 10 * r + c));
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            expected.push_back(uint8_t(100 + 10 * r + c));
    const std::string md5 = kelvra_test::Md5Hex(expected.data(), expected.size());

    std::FILE* md5Out = std::tmpfile();
    std::FILE* y4mOut = std::tmpfile();
    quon::CBenchOutput md5Output, y4mOutput;
    md5Output.UseStream(md5Out, "md5");
    y4mOutput.UseStream(y4mOut, "y4m");
    quon::CFrameWriter writer(&md5Output, &y4mOutput);
    // Size and rate are given before the first Write, since the headers that precede the frames
    // state both.
    writer.SetPictureSize(5, 3);
    writer.SetFrameRate({30000, 1001});
    for (int64_t i = 0; i < 2; ++i)
        writer.Write(quon::AsConst(view));
    writer.Finish();
    // Close reports whether the output went well. The FILE handed to UseStream stays open across
    // it, which is why the files can still be read below and are closed at the end of the test.
    EXPECT_TRUE(md5Output.Close());
    EXPECT_TRUE(y4mOutput.Close());

    const std::string lines = ReadAll(md5Out);
    // The time base is the inverse of the frame rate: 30000/1001 pictures a second make one tick
    // 1001/30000 of a second.
    EXPECT_NE(lines.find("#tb 0: 1001/30000\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("#dimensions 0: 5x3\n"), std::string::npos) << lines;
    // The fields are stream, decoding time, presentation time, duration, size and digest. The same
    // view is written twice, so the two lines differ only in their times, 0 and 1.
    EXPECT_NE(lines.find("0,          0,          0,        1,       27, " + md5 + "\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("0,          1,          1,        1,       27, " + md5 + "\n"), std::string::npos)
        << lines;

    const std::string y4m = ReadAll(y4mOut);
    const std::string header = "YUV4MPEG2 W5 H3 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n";
    // Each frame is the 6 bytes of "FRAME\n" and 27 picture bytes, so two frames add 66 to the
    // header. The exact size rules out padding, and is asserted first because the substr calls
    // below rely on it.
    ASSERT_EQ(y4m.size(), header.size() + 2 * (6 + expected.size()));
    EXPECT_EQ(y4m.substr(0, header.size()), header);
    EXPECT_EQ(y4m.substr(header.size(), 6), "FRAME\n");
    EXPECT_EQ(y4m.substr(header.size() + 6, expected.size()), std::string(expected.begin(), expected.end()));
    std::fclose(md5Out);
    std::fclose(y4mOut);
}

// ---- sink ---------------------------------------------------------------

// Frames hashed side by side on several workers are written in the order
// they came, each line with its own picture's MD5 (and its own bytes in the
// Y4M), and every frame is back in the pool afterwards, though the pool
// holds fewer frames than the run delivers.
TEST(BenchSink, WorkersWriteInOrderAndReleaseEveryFrame) {
    constexpr int kFrames = 40;
    // Gives the bytes expected for frame i, in the order the writer puts them out. Over 40 frames
    // Y runs from 0 to 39, Cb from 100 to 139 and Cr from 200 down to 161, so no two frames share
    // a digest and no two planes share a value.
    auto picture = [](int i) {
        std::vector<uint8_t> bytes(16 * 16, uint8_t(i));     // Y
        bytes.insert(bytes.end(), 8 * 8, uint8_t(100 + i));  // Cb
        bytes.insert(bytes.end(), 8 * 8, uint8_t(200 - i));  // Cr
        return bytes;
    };
    // The first round leaves the Y4M output out of the writer, so the digests are checked both
    // alone and beside a second output.
    for (const bool withY4m : {false, true}) {
        SCOPED_TRACE(withY4m ? "framemd5 and y4m" : "framemd5");
        std::FILE* md5File = std::tmpfile();
        std::FILE* y4mFile = std::tmpfile();
        quon::CBenchOutput md5Out, y4mOut;
        md5Out.UseStream(md5File, "md5");
        y4mOut.UseStream(y4mFile, "y4m");
        quon::CFrameWriter writer(&md5Out, withY4m ? &y4mOut : nullptr);
        writer.SetPictureSize(16, 16);
        {
            // The sink lives in a block of its own, so it is gone before the outputs it writes
            // through are closed.
            quon::CBenchSink sink(&writer, 3);
            // Three frames serve 40 deliveries, so Acquire can go on succeeding only if the sink
            // keeps giving frames back.
            sink.pool.Configure({3, 16, 16}, nullptr);
            sink.pool.AllocateFrames();
            for (int i = 0; i < kFrames; ++i) {
                quon::CVideoFrame* frame = nullptr;
                ASSERT_TRUE(sink.pool.Acquire(&frame));
                // One memset per plane takes the rows to lie next to each other, with a pitch
                // equal to the width of 16 for luma and 8 for chroma. The values must agree with
                // those in `picture`, where u is Cb and v is Cr.
                std::memset(frame->y, i, 16 * 16);
                std::memset(frame->u, 100 + i, 8 * 8);
                std::memset(frame->v, 200 - i, 8 * 8);
                sink.DeliverFrame(frame);
            }
            // Workers may still hold frames after the last delivery, so the use counts and the
            // delivered count are read only once the sink has drained.
            sink.Drain();
            for (const quon::CVideoFrame* frame : sink.pool.frames)
                EXPECT_EQ(frame->useCount, 0);
            EXPECT_EQ(sink.FramesDelivered(), uint64_t(kFrames));
        }
        EXPECT_TRUE(md5Out.Close());
        EXPECT_TRUE(y4mOut.Close());
        std::vector<std::string> md5s;
        std::istringstream lines(ReadAll(md5File));
        for (std::string line; std::getline(lines, line);) {
            // Lines starting with '#' are headers. In the others the digest is the last field, so
            // it starts after the last space.
            if (!line.empty() && line[0] != '#')
                md5s.push_back(line.substr(line.rfind(' ') + 1));
        }
        // Asserted before the loop, which indexes md5s up to kFrames.
        ASSERT_EQ(md5s.size(), size_t(kFrames));
        std::string y4mFrames;
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<uint8_t> bytes = picture(i);
            EXPECT_EQ(md5s[size_t(i)], kelvra_test::Md5Hex(bytes.data(), bytes.size())) << "frame " << i;
            y4mFrames += "FRAME\n" + std::string(bytes.begin(), bytes.end());
        }
        if (withY4m) {
            const std::string y4m = ReadAll(y4mFile);
            // The header ends at the first newline and is left out; the rest must be the frames in
            // delivery order, byte for byte.
            EXPECT_EQ(y4m.substr(y4m.find('\n') + 1), y4mFrames);
        }
        std::fclose(md5File);
        std::fclose(y4mFile);
    }
}

// ---- the program --------------------------------------------------------

#ifdef KELVRA_BENCH_PROGRAM

using kelvra_test::ShellQuote;

// The MD5 column of framemd5 output.
std::vector<std::string> Md5Column(const std::string& text) {
    // Keeps the order of the lines, so comparing two such lists also compares the order of the
    // pictures.
    std::vector<std::string> md5s;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#')
            md5s.push_back(line.substr(line.rfind(' ') + 1));
    }
    return md5s;
}

// The fields of the bench's closing line on stderr. Seconds and fps start at -1, which no real
// measurement gives.
struct Summary {
    std::string source;
    unsigned width = 0, height = 0, frames = 0;
    double seconds = -1, fps = -1;
};

// Finds the summary line in stderr; false when there is none.
bool ParseSummary(const std::string& err, Summary* summary) {
    const size_t at = err.find("source=");
    // Only the first "source=" counts, and it must begin a line; the same text in the middle of a
    // message is rejected.
    if (at == std::string::npos || (at > 0 && err[at - 1] != '\n'))
        return false;
    // If the last line has no newline, find gives npos and the oversized count makes substr take
    // the rest of the text.
    const std::string line = err.substr(at, err.find('\n', at) - at);
    char source[16] = {};
    int used = 0;
    // %15s leaves room for the terminating null in the 16 bytes of `source`. %n is not counted in
    // the result, hence 6 and not 7, and its value must equal the line length so that nothing may
    // follow the fps.
    if (std::sscanf(line.c_str(), "source=%15s size=%ux%u frames=%u seconds=%lf fps=%lf%n", source,
                    &summary->width, &summary->height, &summary->frames, &summary->seconds, &summary->fps,
                    &used) != 6 ||
        size_t(used) != line.size())
        return false;
    summary->source = source;
    // Three decimals of seconds, one of fps.
    const size_t secondsAt = line.find("seconds=");
    const size_t fpsAt = line.find(" fps=");
    // In "seconds=0.040 fps=25.0" the point of the seconds lies 4 before the space that starts "
    // fps=", which means three decimals. The point of the fps lies 2 before the end of the line,
    // which means one.
    return line.find('.', secondsAt) + 4 == fpsAt && line.find('.', fpsAt) + 2 == line.size();
}

// One second at 25 pictures a second. With -g 1 each picture is coded on its own, so decoding
// needs no prediction from other pictures.
std::string IntraMpeg1() {
    return kelvra_test::FfmpegFixture(
        "bench-intra.mpg",
        "-f lavfi -i testsrc=size=352x240:rate=25 -t 1 -c:v mpeg1video -g 1 -q:v 4 -muxrate 4000k -f mpeg");
}

// Compares only the number of digests, since decoders may round the inverse DCT differently and
// then no digest would match. The pictures themselves are compared by PSNR in the next test.
TEST(BenchProgram, Framemd5OnIntraMpeg1HasAsManyFramesAsFfmpeg) {
    const std::string path = IntraMpeg1();
    const BenchRun run = Bench("--framemd5 " + ShellQuote(path));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> ours = Md5Column(run.out);
    const std::vector<std::string> reference = kelvra_test::FfmpegFrameMd5(path);
    // Pins the reference to a known count, so that two empty lists cannot pass as equal.
    ASSERT_EQ(reference.size(), 25u);
    EXPECT_EQ(ours.size(), reference.size());
    // Stderr: the timing line, then the summary.
    Summary summary;
    ASSERT_TRUE(ParseSummary(run.err, &summary)) << run.err;
    EXPECT_EQ(summary.source, "mpeg1");
    EXPECT_EQ(summary.width, 352u);
    EXPECT_EQ(summary.height, 240u);
    EXPECT_EQ(summary.frames, ours.size());
    // Checks the order of the two lines, and that the timing line exists: a missing one gives
    // npos, the largest value, and the comparison fails.
    EXPECT_LT(run.err.find("kelvra : "), run.err.find("source="));
}

// Decoded pictures against ffmpeg's: the same bytes through --y4m, compared
// by PSNR (the inverse DCT may differ by rounding).
TEST(BenchProgram, Y4mOfIntraMpeg1MatchesFfmpegDecode) {
    const std::string path = IntraMpeg1();
    // The process id keeps test processes that share the fixture directory from writing to the
    // same file.
    const std::string y4m = kelvra_test::FixtureDir() + "/bench-intra-" + std::to_string(::getpid()) + ".y4m";
    const BenchRun run = Bench("--y4m=" + ShellQuote(y4m) + " " + ShellQuote(path));
    // Decoded before the status is asserted, so that the file is removed even when the assertion
    // ends the test.
    const auto ours = kelvra_test::FfmpegDecodeYuv(y4m, 352, 240);
    ::unlink(y4m.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto reference = kelvra_test::FfmpegDecodeYuv(path, 352, 240);
    // Equal counts are needed before the loop, which uses one index for both lists.
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_GE(kelvra_test::Psnr(ours[i].data(), reference[i].data(), ours[i].size()), 45.0)
            << "frame " << i;
}

// One stream and the source that must decode it. The name becomes part of the test's name, and
// `source` is both the value for --source and the text expected in the summary.
struct SourceCase {
    const char* name;
    const char* fixture;
    const char* args;
    const char* source;
    bool identical;  // pictures must equal ffmpeg's exactly
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class BenchSources : public ::testing::TestWithParam<SourceCase> {};

// Unpaced and real-time runs give ffmpeg's frame count; through the FFmpeg
// source, at an odd size, ffmpeg's very MD5s.
TEST_P(BenchSources, FrameCountAndDigestsAgainstFfmpeg) {
    const SourceCase& c = GetParam();
    const std::string path = kelvra_test::FfmpegFixture(c.fixture, c.args);
    const std::vector<std::string> reference = kelvra_test::FfmpegFrameMd5(path);
    // An empty reference would make a run without any output look right.
    ASSERT_FALSE(reference.empty());
    for (const char* mode : {"", "--realtime "}) {
        const BenchRun run =
            Bench(std::string(mode) + "--framemd5 --source=" + c.source + " " + ShellQuote(path));
        ASSERT_EQ(run.status, 0) << mode << run.err;
        const std::vector<std::string> ours = Md5Column(run.out);
        EXPECT_EQ(ours.size(), reference.size()) << mode;
        // Compares the digests in order. Only the row coded with ffv1, which is lossless, asks for
        // this; the others are held to the frame count.
        if (c.identical) {
            EXPECT_EQ(ours, reference) << mode;
        }
        EXPECT_NE(run.err.find(std::string("source=") + c.source), std::string::npos) << run.err;
    }
}

// The odd size of 321x241 makes chroma planes of 161x121, so rounding down would change the
// digests. The two MPEG-1 rows hold the same pictures, once inside a system stream and once bare.
// The names avoid dashes because GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Sources, BenchSources,
    ::testing::Values(SourceCase{"ffmpeg", "bench-odd.mkv",
                                 "-f lavfi -i testsrc=size=321x241:rate=25 -t 0.6 -c:v ffv1 -pix_fmt yuv420p",
                                 "ffmpeg", true},
                      SourceCase{"theora", "bench-theora.ogg",
                                 "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.6 -c:v libtheora", "theora",
                                 false},
                      SourceCase{"mpeg1", "bench-ipb.mpg",
                                 "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.6 -c:v mpeg1video -bf 2 -g 6 "
                                 "-muxrate 4000k -f mpeg",
                                 "mpeg1", false},
                      SourceCase{"mpeg1_elementary", "bench-ipb.m1v",
                                 "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.6 -c:v mpeg1video -bf 2 -g 6 "
                                 "-f mpeg1video",
                                 "mpeg1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The time is taken around the whole command, so it includes starting the program and opening the
// file. The lower bound shows that the run was paced, since an unpaced decode of so small a clip
// would normally end much sooner.
TEST(BenchProgram, RealtimeLastsTheStreamsDuration) {
    const std::string path = kelvra_test::FfmpegFixture(
        "bench-2s.mp4", "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg4");
    const BenchRun run = Bench("--realtime " + ShellQuote(path));
    ASSERT_EQ(run.status, 0) << run.err;
    // 50 pictures, the last shown at 1.96 s; generous bounds for a loaded machine.
    EXPECT_GE(run.seconds, 1.8);
    EXPECT_LE(run.seconds, 8.0);
    Summary summary;
    ASSERT_TRUE(ParseSummary(run.err, &summary)) << run.err;
    EXPECT_EQ(summary.source, "ffmpeg");
    // Two seconds at 25 pictures a second; pacing must not lose any.
    EXPECT_EQ(summary.frames, 50u);
    EXPECT_EQ(summary.width, 176u);
    EXPECT_GT(summary.fps, 0);
}

TEST(BenchProgram, FramesOptionStopsEarly) {
    for (const char* mode : {"", "--realtime "}) {
        const BenchRun run = Bench(std::string(mode) + "--framemd5 --frames=4 " + ShellQuote(IntraMpeg1()));
        ASSERT_EQ(run.status, 0) << mode << run.err;
        EXPECT_EQ(Md5Column(run.out).size(), 4u) << mode;
        // The space after the 4 matters: without it "frames=40" would match as well.
        EXPECT_NE(run.err.find("frames=4 "), std::string::npos) << mode << run.err;
    }
}

TEST(BenchProgram, Y4mOnStdout) {
    const BenchRun run = Bench("--y4m=- --frames=3 " + ShellQuote(IntraMpeg1()));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string header =
        "YUV4MPEG2 W352 H240 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED\n";
    // A 352x240 picture takes 126720 bytes, or 126726 with its "FRAME\n", so three add 380178 to
    // the header. The exact size also shows that no message found its way onto stdout.
    ASSERT_EQ(run.out.size(), header.size() + 3 * (6 + 352 * 240 * 3 / 2));
    EXPECT_EQ(run.out.substr(0, header.size()), header);
}

// Tells two kinds of failure apart by status: 1 for an input that cannot be opened or decoded, 2
// for a command line that is not accepted.
TEST(BenchProgram, RefusalsAndUsageErrors) {
    // The fixed seed gives the same noise each time for a given awk. The C locale makes %c write
    // single bytes; in a UTF-8 locale some awks would write values above 127 as two.
    const std::string noise = kelvra_test::MakeFixture(
        "bench-noise.bin",
        "LC_ALL=C awk 'BEGIN{srand(11); for(i=0;i<65536;i++) printf \"%c\", int(rand()*256)}' > \"$OUT\"");
    struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {ShellQuote(noise), 1, "kelvra-bench: " + noise + ": no source accepts this file"},
        {"/nonexistent/x.mpg", 1, "kelvra-bench: cannot open /nonexistent/x.mpg: No such file or directory"},
        {ShellQuote(kelvra_test::FixtureDir()), 1, ": Is a directory"},
        {"--source=theora " + ShellQuote(IntraMpeg1()), 1, "no source accepts this file"},
        {"", 2, "usage: kelvra-bench"},
        {"--frames=x " + ShellQuote(noise), 2, "usage: kelvra-bench"},
        {"--bogus " + ShellQuote(noise), 2, "--bogus"},
        {"--min-psnr=30 " + ShellQuote(noise), 2, "--min-psnr and --diff go with --compare"},
        {"--compare=vp9 " + ShellQuote(noise), 2, "'vp9' is none of"},
    };
    for (const auto& c : cases) {
        const BenchRun run = Bench(c.args);
        // These are EXPECTs, so that one failing row does not hide the rows after it.
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
        // Stdout may be piped into another program, so a refusal must leave it empty.
        EXPECT_TRUE(run.out.empty()) << c.args;
    }
}

// Damaged input ends cleanly: 0, 1 or 3 with a message, within the time limit.
TEST(BenchProgram, BadInputEndsCleanly) {
    const std::string good = kelvra_test::FfmpegFixture(
        "bench-bad-source.mpg",
        "-f lavfi -i testsrc=size=352x240:rate=25 -t 2 -c:v mpeg1video -bf 2 -g 12 -muxrate 4000k -f mpeg");
    const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(good);
    // The cuts and the damage below need a source of some length: "first1000" takes 1000 bytes,
    // and the damage starts at 4096.
    ASSERT_GT(bytes.size(), 20000u);
    std::vector<uint8_t> random(65536);
    uint32_t state = 99;
    // A linear congruential generator that relies on unsigned wraparound. The top byte is used
    // because the low bits of such a generator repeat after short periods. With the fixed start
    // value the data is the same in each run.
    for (uint8_t& b : random)
        b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    std::vector<uint8_t> corrupted = bytes;
    // The first 4096 bytes stay as they were, so the start of the stream can still be recognised.
    // After that every 331st byte is changed by a value that varies with its position: 0x5a at
    // 4096, 0xa5 at 4427.
    for (size_t i = 4096; i < corrupted.size(); i += 331)
        corrupted[i] ^= uint8_t(0x5a + i);
    struct {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"random", random},
        {"half", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)},
        {"first1000", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000)},
        {"corrupted", corrupted},
    };
    for (const auto& c : cases) {
        const std::string path = kelvra_test::FixtureDir() + "/bench-bad-" + c.name + ".mpg";
        kelvra_test::WriteFileBytes(path, c.data);
        const BenchRun run = Bench("--framemd5 " + ShellQuote(path));
        // Status 0 is allowed because part of a damaged stream may still decode. A run stopped by
        // `timeout` gives 124, and the sanitizer statuses are 86 and 87, so those fail here.
        EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 3)
            << c.name << ": status " << run.status << "\n"
            << run.err;
        if (run.status != 0) {
            EXPECT_NE(run.err.find("kelvra-bench: "), std::string::npos) << c.name << "\n" << run.err;
        }
        // The status alone is not enough: by default the undefined behaviour sanitizer prints a
        // "runtime error" line and lets the program go on, so stderr is searched as well.
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << c.name << "\n" << run.err;
        EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << c.name << "\n" << run.err;
    }
}

#endif  // KELVRA_BENCH_PROGRAM

}  // namespace
