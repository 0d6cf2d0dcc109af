// What kelvra-bench makes of inputs that could block it, of pictures without
// a size and runs without a picture, what its decode-time figures hold, and
// how it names FFmpeg's libraries when they cannot be loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/bench/bench_options.h"
#include "app/bench/bench_program.h"
#include "app/bench/bench_run.h"
#include "ffmpeg/ffmpeg_binding.h"
#include "ffmpeg/ffmpeg_source.h"
#include "support/fixtures.h"

#ifdef KELVRA_BENCH_PROGRAM

namespace {

using kelvra_test::FixtureDir;
using kelvra_test::ShellQuote;

std::string Mpeg1Clip() {
    return kelvra_test::FfmpegFixture(
        "inputs-2s.mpg", "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg1video -f mpeg");
}

// ---- blocking inputs -----------------------------------------------------

// A FIFO without a writer held the bench in open() for ever (the reason for
// refusing it was looked up by opening it again); a device was read as a file.
TEST(BenchBlockingInputs, FifoAndDeviceAreRefusedAtOnceAndNamed) {
    const std::string fifo = FixtureDir() + "/inputs-fifo-" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string path;
        std::string message;
    } const cases[] = {
        {fifo, "kelvra-bench: cannot open " + fifo + ": not a regular file (a named FIFO)\n"},
        {"/dev/zero", "kelvra-bench: cannot open /dev/zero: not a regular file (a character device)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A wait ends in the wrapper's time limit, with status 124.
        const BenchRun run = Bench(ShellQuote(c.path));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, c.message);
        EXPECT_TRUE(run.out.empty());
    }
    ::unlink(fifo.c_str());
}

// Source selection reads through 16 GiB of zeros to the second pack (15 s
// and more): the bench does not bound that scan, as the stream is valid and
// ffmpeg reads it too, but a signal ends it at once, with the status of the
// signal.
TEST(BenchBlockingInputs, SignalDuringSourceSelectionEndsTheRunAtOnce) {
    const std::string gap = kelvra_test::SystemStreamWithLongGap();
    for (const char* signal : {"INT", "TERM"}) {
        SCOPED_TRACE(signal);
        const std::string err = FixtureDir() + "/inputs-gap-" + std::to_string(::getpid()) + ".err";
        // Status, then the milliseconds from the signal to the end.
        const kelvra_test::CommandResult run = kelvra_test::RunCommand(
            "bash -c " +
            ShellQuote(ShellQuote(KELVRA_BENCH_PROGRAM) + " " + ShellQuote(gap) + " 2>" + ShellQuote(err) +
                       " & pid=$!; sleep 0.3; start=$(date +%s%N); kill -" + signal +
                       " $pid; wait $pid; status=$?; echo $status $(( ($(date +%s%N) - start) / 1000000 ))"));
        std::istringstream words(run.output);
        int status = -1;
        long milliseconds = -1;
        words >> status >> milliseconds;
        const std::vector<uint8_t> text = kelvra_test::ReadFileBytes(err);
        const std::string said(text.begin(), text.end());
        ::unlink(err.c_str());
        EXPECT_EQ(status, std::string(signal) == "INT" ? 130 : 143) << said;
        // The scan itself takes 15 s or more; the room is for a loaded machine.
        EXPECT_LT(milliseconds, 3000) << said;
        RecordProperty(std::string("ended_after_ms_") + signal, int(milliseconds));
        EXPECT_NE(said.find("kelvra-bench: interrupted by SIG"), std::string::npos) << said;
        EXPECT_EQ(said.find("no source accepts"), std::string::npos) << said;
    }
}

// ---- sizes ---------------------------------------------------------------

// A bare MPEG-1 video stream whose every sequence header says W x H.
std::string ForgedSize(int width, int height) {
    const std::string source = kelvra_test::FfmpegFixture(
        "inputs-352x240.m1v",
        "-f lavfi -i testsrc=size=352x240:rate=25 -t 0.4 -c:v mpeg1video -f mpeg1video");
    std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(source);
    for (size_t i = 0; i + 7 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3) {
            bytes[i + 4] = uint8_t(width >> 4);
            bytes[i + 5] = uint8_t((width & 15) << 4 | height >> 8);
            bytes[i + 6] = uint8_t(height);
        }
    }
    const std::string path =
        FixtureDir() + "/inputs-forged-" + std::to_string(width) + "x" + std::to_string(height) + ".m1v";
    kelvra_test::WriteFileBytes(path, bytes);
    return path;
}

// An empty picture size was refused as "not an MPEG stream" and then taken
// by FFmpeg, which decoded nothing and ended with status 0.
TEST(BenchSizes, EmptyPictureSizeIsRefusedWithItsSize) {
    const struct { int width, height; } cases[] = {{0, 0}, {0, 240}, {352, 0}};
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        const std::string path = ForgedSize(c.width, c.height);
        const BenchRun mpeg1 = Bench("--source=mpeg1 " + ShellQuote(path));
        EXPECT_EQ(mpeg1.status, 1);
        EXPECT_NE(
            mpeg1.err.find("no source accepts this file: The sequence header gives an empty picture size, " +
                           size + ".\n"),
            std::string::npos)
            << mpeg1.err;
        for (const char* source : {"", "--source=ffmpeg "}) {
            const BenchRun run = Bench(source + ShellQuote(path));
            EXPECT_EQ(run.status, 1) << source << run.err;
            EXPECT_NE(run.err.find("FFmpeg finds no picture size in the video stream"), std::string::npos)
                << source << run.err;
        }
    }
}

// A sequence header and a sequence end code: the MPEG-1 source takes the
// file, and not one picture comes. That is no success, in either mode;
// only --frames=0 asks for none.
TEST(BenchSizes, RunWithoutAPictureEndsWithStatusThree) {
    const std::string path = FixtureDir() + "/inputs-no-picture.m1v";
    // 352x240, 1:1, 29.97 Hz, variable bit rate, VBV 20, default matrices; then the end code.
    kelvra_test::WriteFileBytes(path, {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x14, 0xFF, 0xFF, 0xE0, 0xA0,
                                       0x00, 0x00, 0x01, 0xB7});
    for (const char* mode : {"", "--realtime ", "--framemd5 "}) {
        SCOPED_TRACE(mode);
        const BenchRun run = Bench(mode + ShellQuote(path));
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find("source=mpeg1 size=352x240 frames=0 "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("kelvra-bench: " + path + ": No picture could be decoded.\n"),
                  std::string::npos)
            << run.err;
    }
    const BenchRun none = Bench("--frames=0 " + ShellQuote(path));
    EXPECT_EQ(none.status, 0) << none.err;
}

// ---- figures -------------------------------------------------------------

// In real time, a source waits for the renderer to give a frame back; that
// is pacing, not decoding. Theora's timing line counted it ("total 0:02.933,
// decode 0:02.933"), and --stats gave the frame period as the decode time.
TEST(BenchFigures, RealtimeDecodeTimesLeaveOutTheWaitsForFrames) {
    const std::string theora = kelvra_test::FfmpegFixture(
        "inputs-2s.ogv", "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v libtheora -q:v 6");
    const BenchRun timed = Bench("--realtime " + ShellQuote(theora));
    ASSERT_EQ(timed.status, 0) << timed.err;
    int totalMinutes = 0, totalSeconds = 0, totalMs = 0, decodeMinutes = 0, decodeSeconds = 0, decodeMs = 0;
    const size_t at = timed.err.find("kelvra : total ");
    ASSERT_NE(at, std::string::npos) << timed.err;
    ASSERT_EQ(std::sscanf(timed.err.c_str() + at, "kelvra : total %d:%d.%d, decode %d:%d.%d", &totalMinutes,
                          &totalSeconds, &totalMs, &decodeMinutes, &decodeSeconds, &decodeMs),
              6)
        << timed.err;
    const int total = (totalMinutes * 60 + totalSeconds) * 1000 + totalMs;
    const int decode = (decodeMinutes * 60 + decodeSeconds) * 1000 + decodeMs;
    // 50 small pictures over 2 s: decoding them is a sliver of the run, and
    // well under half of it even in a loaded sanitizer build; counted waits
    // made it all of it.
    EXPECT_GE(total, 1800) << timed.err;
    EXPECT_LT(decode, total / 2) << timed.err;

    for (const std::string& path : {Mpeg1Clip(), theora}) {
        SCOPED_TRACE(path);
        const BenchRun run = Bench("--realtime --stats " + ShellQuote(path));
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream lines(run.err);
        int types = 0;
        for (std::string line; std::getline(lines, line);) {
            double median = -1;
            const size_t m = line.find(" median_us=");
            if (line.rfind("stats: ", 0) != 0 || m == std::string::npos)
                continue;
            ++types;
            ASSERT_EQ(std::sscanf(line.c_str() + m, " median_us=%lf", &median), 1) << line;
            // The frame period is 40,000 us, which a counted wait fills; a
            // 176x144 picture decodes in well under half of it, even loaded.
            EXPECT_LT(median, 20000) << line;
        }
        EXPECT_GT(types, 0) << run.err;
    }
}

// ---- libraries -----------------------------------------------------------

struct Captured {
    int status;
    std::string err;
};

Captured RunInProcess(const std::vector<std::string>& args) {
    quon::CBenchOptions options;
    std::string error;
    EXPECT_TRUE(quon::ParseBenchOptions(args, &options, &error)) << error;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = quon::RunBench(options, out, err);
    std::string text;
    std::rewind(err);
    for (int c; (c = std::fgetc(err)) != EOF;)
        text += char(c);
    std::fclose(out);
    std::fclose(err);
    return {status, text};
}

// A missing libavformat read as "no source accepts this file", as if the
// format were unknown: the bench names the library, what the loader said and
// the Debian package that brings it.
TEST(BenchLibraries, MissingFFmpegLibraryIsNamedWithItsPackage) {
    const std::string mkv = kelvra_test::FfmpegFixture(
        "inputs-h264.mkv", "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p");
    const std::string package = "libavformat" + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    std::vector<std::string> names = quon::FFmpegLibraryNames();
    names[quon::kAvformat] = "libkelvra-no-such-library.so.59";
    quon::SetFFmpegLibraryNamesForTesting(names);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{mkv}, std::vector<std::string>{"--source=ffmpeg", mkv}}) {
        SCOPED_TRACE(args.front());
        const Captured run = RunInProcess(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("kelvra-bench: " + mkv +
                               ": no source accepts this file: cannot load libkelvra-no-such-library.so.59, "
                               "which Debian's package " +
                               package +
                               " brings: libkelvra-no-such-library.so.59: cannot open shared object file"),
                  std::string::npos)
            << run.err;
    }
    quon::SetFFmpegLibraryNamesForTesting({});
    EXPECT_EQ(RunInProcess({mkv}).status, 0);
}

}  // namespace

#endif  // KELVRA_BENCH_PROGRAM
