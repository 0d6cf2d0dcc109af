// Seeking, through kelvra-bench: --start and --start-frame give the lines of a
// decode from the start (numbers, times and pictures), --seek-check finds
// every target equal on each source and both MPEG-1 modes, and targets outside
// the stream or in damaged files end with the nearest picture from its own
// place, never a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/bench/bench_options.h"
#include "app/bench/bench_program.h"
#include "app/bench/bench_seek.h"
#include "support/fixtures.h"

namespace {

// The frame lines of --framemd5 output (the header dropped).
std::vector<std::string> FrameLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// The value after `name` ("time=") in a line of --seek-check, up to the next
// space; empty when the line has none.
std::string Field(const std::string& line, const std::string& name) {
    size_t at = line.find(" " + name);
    if (at == std::string::npos)
        return {};
    at += name.size() + 1;
    return line.substr(at, line.find(' ', at) - at);
}

// Open GOPs of 12 with two B pictures, so that a leading B picture needs the
// GOP before; the sequence header only at the start.
std::string OpenGopStream() {
    return kelvra_test::FfmpegFixture("seek-open-gop.mpg",
                                      "-f lavfi -i testsrc2=size=176x144:rate=25 -t 6 -c:v mpeg1video -q:v 5 "
                                      "-g 12 -bf 2 -f mpeg");
}

std::string OpenGopElementary() {
    return kelvra_test::MakeFixture(
        "seek-open-gop.m1v",
        "ffmpeg -nostdin -loglevel error -y -i '" + OpenGopStream() + "' -c copy -f mpeg1video \"$OUT\"");
}

std::string TheoraStream() {
    // Key frames every 30 pictures: targets between them decode from one.
    return kelvra_test::FfmpegFixture("seek-theora.ogv",
                                      "-f lavfi -i testsrc2=size=176x144:rate=25 -t 6 -c:v libtheora -q:v 6 "
                                      "-g 30 -f ogg");
}

std::string Mp4Stream() {
    return kelvra_test::FfmpegFixture(
        "seek-mpeg4.mp4",
        "-f lavfi -i testsrc2=size=176x144:rate=25 -t 6 -c:v mpeg4 -q:v 5 -g 25 "
        "-bf 2 -f mp4");
}

struct SourceCase {
    const char* name;
    std::string (*file)();
    const char* options;
};

const SourceCase kSources[] = {
    {"mpeg1", OpenGopStream, "--source=mpeg1"},
    {"mpeg1_fast", OpenGopStream, "--source=mpeg1 --fast"},
    {"mpeg1_elementary", OpenGopElementary, "--source=mpeg1"},
    {"theora", TheoraStream, "--source=theora"},
    {"ffmpeg", Mp4Stream, "--source=ffmpeg"},
};

TEST(BenchSeek, StartGivesTheLinesOfADecodeFromTheStart) {
    for (const SourceCase& c : kSources) {
        SCOPED_TRACE(c.name);
        const std::string path = kelvra_test::ShellQuote(c.file());
        const BenchRun all = Bench(std::string(c.options) + " --framemd5 " + path);
        ASSERT_EQ(all.status, 0) << all.err;
        const std::vector<std::string> linear = FrameLines(all.out);
        ASSERT_EQ(linear.size(), 150u);
        // An I picture, the leading B pictures of an open GOP, a P picture,
        // the first and the last picture.
        for (int first : {0, 1, 12, 13, 14, 27, 100, 149}) {
            const BenchRun part = Bench(std::string(c.options) + " --start-frame=" + std::to_string(first) +
                                        " --frames=5 --framemd5 " + path);
            ASSERT_EQ(part.status, 0) << first << part.err;
            const std::vector<std::string> lines = FrameLines(part.out);
            const size_t expected = std::min<size_t>(5, linear.size() - first);
            ASSERT_EQ(lines.size(), expected) << first;
            for (size_t k = 0; k < lines.size(); ++k)
                EXPECT_EQ(lines[k], linear[first + k]) << "from " << first << ", line " << k;
        }
        // By time: 2.5 s is picture 62 at 25 a second; 2.519 s still shows it.
        for (const char* time : {"2.5", "00:00:02.519", "0:02.500"}) {
            const BenchRun part =
                Bench(std::string(c.options) + " --start=" + time + " --frames=2 --framemd5 " + path);
            ASSERT_EQ(part.status, 0) << time << part.err;
            const std::vector<std::string> lines = FrameLines(part.out);
            ASSERT_EQ(lines.size(), 2u) << time;
            EXPECT_EQ(lines[0], linear[62]) << time;
            EXPECT_EQ(lines[1], linear[63]) << time;
        }
    }
}

TEST(BenchSeek, SeekCheckFindsEveryTargetEqual) {
    for (const SourceCase& c : kSources) {
        SCOPED_TRACE(c.name);
        const BenchRun run = Bench(std::string(c.options) + " --seek-check=25 --seek-seed=7 " +
                                   kelvra_test::ShellQuote(c.file()));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("seed=7 targets=25"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("targets=25 equal=25 differ=0"), std::string::npos) << run.out;
    }
}

// Two system streams joined as `cat` joins them: the second one's time
// stamps start again from 0, so a stamp names two pictures.
std::string JoinedStream() {
    const std::string first = OpenGopStream();
    const std::string second = kelvra_test::FfmpegFixture(
        "seek-joined-second.mpg",
        "-f lavfi -i testsrc2=size=176x144:rate=25,hflip -t 3 -c:v mpeg1video -q:v 5 -g 12 -bf 2 -f mpeg");
    return kelvra_test::MakeFixture("seek-joined.mpg", "cat '" + first + "' '" + second + "' > \"$OUT\"");
}

TEST(BenchSeek, FfmpegSourceSeeksWhereTimeStampsGoBack) {
    // Once a decode has met a stamp that is not its picture's number, seeks
    // count pictures from the start instead of trusting the stamps (before,
    // 17 of these 25 targets came from the other half of the file).
    const BenchRun run =
        Bench("--source=ffmpeg --seek-check=25 --seek-seed=7 " + kelvra_test::ShellQuote(JoinedStream()));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("pictures=225 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("targets=25 equal=25 differ=0"), std::string::npos) << run.out;
}

TEST(BenchSeek, FfmpegSourceFirstSeekWhereTimeStampsGoBack) {
    // A fresh process, no decode before the seek: the stamps of the second
    // half name pictures of the first, and picture 50 (2 s) and 162 (6.48 s
    // by count) came from the wrong half or the end (before, 200 and 224).
    const std::string path = kelvra_test::ShellQuote(JoinedStream());
    const BenchRun all = Bench("--source=ffmpeg --framemd5 " + path);
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<std::string> linear = FrameLines(all.out);
    ASSERT_EQ(linear.size(), 225u);
    struct Case {
        std::string option;
        size_t first;
    } const cases[] = {
        {"--start=2", 50},          {"--start=4.4", 110},       {"--start=6.5", 162},
        {"--start=8.9", 222},       {"--start-frame=149", 149}, {"--start-frame=150", 150},
        {"--start-frame=200", 200}, {"--start-frame=13", 13},
    };
    for (const Case& c : cases) {
        const BenchRun part = Bench("--source=ffmpeg " + c.option + " --frames=3 --framemd5 " + path);
        ASSERT_EQ(part.status, 0) << c.option << part.err;
        const std::vector<std::string> lines = FrameLines(part.out);
        ASSERT_EQ(lines.size(), std::min<size_t>(3, linear.size() - c.first)) << c.option;
        for (size_t k = 0; k < lines.size(); ++k)
            EXPECT_EQ(lines[k], linear[c.first + k]) << c.option << ", line " << k;
    }
}

TEST(BenchSeek, ASignalEndsASeekCheck) {
    // 150 seeks in 720x576 take seconds; a signal ends them, and the decode
    // from the start before them, as it ends a plain run (before, the check
    // ran to its end first). What shows it is what was done, not a time: the
    // machine may be a loaded sanitizer build on two cores.
    const std::string path = kelvra_test::FfmpegFixture(
        "seek-signal-576p.mpg",
        "-f lavfi -i testsrc2=size=720x576:rate=25 -t 6 -c:v mpeg1video -b:v 6M -bf 2 -g 15 -f mpeg");
    const std::string out = kelvra_test::FixtureDir() + "/seek-signal-" + std::to_string(::getpid()) + ".out";
    const std::string err = out + ".err";
    const struct {
        const char* name;
        const char* wait;  // bash that returns when the signal is due
    } cases[] = {
        // Once the file is open the signal has its handler.
        {"in the decode from the start",
         "for i in $(seq 3000); do ls -l /proc/$pid/fd 2>/dev/null | grep -q seek-signal-576p.mpg && break; "
         "sleep "
         "0.01; done"},
        {"in the seeks", "for i in $(seq 3000); do grep -q '^seek=' \"$out\" && break; sleep 0.02; done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kelvra_test::CommandResult run = kelvra_test::RunCommand(
            "bash -c " +
            kelvra_test::ShellQuote("out=" + kelvra_test::ShellQuote(out) + "; " +
                                    kelvra_test::ShellQuote(KELVRA_BENCH_PROGRAM) +
                                    " --fast --threads=1 --seek-check=150 " + kelvra_test::ShellQuote(path) +
                                    " >\"$out\" 2>" + kelvra_test::ShellQuote(err) + " & pid=$!; " + c.wait +
                                    "; kill -INT $pid; wait $pid; echo $?"));
        const std::vector<uint8_t> printed = kelvra_test::ReadFileBytes(out);
        const std::vector<uint8_t> said = kelvra_test::ReadFileBytes(err);
        const std::string lines(printed.begin(), printed.end());
        const std::string message(said.begin(), said.end());
        ::unlink(out.c_str());
        ::unlink(err.c_str());
        EXPECT_EQ(std::atoi(run.output.c_str()), 130) << run.output << message;
        EXPECT_NE(message.find("kelvra-bench: interrupted by SIGINT"), std::string::npos) << message;
        size_t seeks = 0;
        for (size_t at = lines.find("\nseek="); at != std::string::npos; at = lines.find("\nseek=", at + 1))
            ++seeks;
        EXPECT_LT(seeks, 150u) << lines;
        // A seek cut short by the signal is not reported as a difference.
        EXPECT_EQ(lines.find("DIFFERS"), std::string::npos) << lines;
    }
}

TEST(BenchSeek, SeekCheckTargetsFollowTheSeed) {
    // The same seed picks the same targets: the lines name them.
    const std::string path = kelvra_test::ShellQuote(OpenGopStream());
    const BenchRun a = Bench("--seek-check=5 --seek-seed=3 " + path);
    const BenchRun b = Bench("--seek-check=5 --seek-seed=3 " + path);
    ASSERT_EQ(a.status, 0) << a.err;
    auto targets = [](const std::string& out) {
        std::vector<std::string> found;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("seek=", 0) == 0)
                found.push_back(Field(line, "target="));
        return found;
    };
    EXPECT_EQ(targets(a.out), targets(b.out));
    EXPECT_EQ(targets(a.out).size(), 5u);
}

TEST(BenchSeek, TargetsOutsideTheStreamGiveTheNearestPicture) {
    for (const SourceCase& c : kSources) {
        SCOPED_TRACE(c.name);
        const std::string path = kelvra_test::ShellQuote(c.file());
        const std::vector<std::string> linear =
            FrameLines(Bench(std::string(c.options) + " --framemd5 " + path).out);
        ASSERT_FALSE(linear.empty());
        for (const char* start : {"--start=3600", "--start-frame=1000000"}) {
            const BenchRun run = Bench(std::string(c.options) + " " + start + " --framemd5 " + path);
            EXPECT_EQ(run.status, 0) << start << run.err;
            const std::vector<std::string> lines = FrameLines(run.out);
            ASSERT_EQ(lines.size(), 1u) << start << run.out;
            EXPECT_EQ(lines[0], linear.back()) << start;
            EXPECT_NE(run.err.find("outside the stream"), std::string::npos) << start << run.err;
        }
    }
}

// The first half of `base`: the stream ends inside a picture.
std::string HalfOf(const std::string& name, const std::string& base) {
    return kelvra_test::MakeFixture(
        name, "head -c $(( $(stat -c %s '" + base + "') / 2 )) '" + base + "' > \"$OUT\"");
}

TEST(BenchSeek, DamagedFilesGiveThePicturesOfADecodeFromTheStart) {
    // Bytes flipped every 211 bytes past the headers, junk behind a forged
    // sequence header, cuts: no crash or hang, and every target equal to the
    // decode from the start's, in both modes. Before, the last picture of
    // the halves differed: a P picture cut inside a macroblock read its last
    // word otherwise when the restart put it elsewhere in a word, and an I
    // picture cut off showed, where its data was missing, no picture from
    // before it.
    const std::string base = OpenGopStream();
    const std::string flipped =
        kelvra_test::MakeFixture("seek-flipped.mpg",
                                 "python3 -c \"import sys; b=bytearray(open(sys.argv[1],'rb').read()); "
                                 "[b.__setitem__(i, b[i]^0x5A) for i in range(4096, len(b), 211)]; "
                                 "open(sys.argv[2],'wb').write(b)\" '" +
                                     base + "' \"$OUT\"");
    const std::string cut =
        kelvra_test::MakeFixture("seek-cut.m1v", "head -c 60000 '" + OpenGopElementary() + "' > \"$OUT\"");
    const std::string junk = kelvra_test::MakeFixture(
        "seek-junk.m1v",
        "cp '" + OpenGopElementary() +
            "' \"$OUT\"; { printf '\\0\\0\\1\\263\\100\\2\\0\\23\\377\\377\\340\\30\\0\\0\\0'; "
            "yes kelvra | head -c 3000; } | dd of=\"$OUT\" bs=1 seek=40000 conv=notrunc status=none");
    // With audio packets between the video's, cut in a P picture.
    const std::string halfWithAudio =
        HalfOf("seek-half-audio.mpg",
               kelvra_test::FfmpegFixture(
                   "seek-half-audio-base.mpg",
                   "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=sample_rate=32000 "
                   "-t 2 -c:v mpeg1video -bf 2 -g 12 -c:a mp2 -b:a 64k -f mpeg"));
    // Cut in the I picture that starts the last GOP.
    const std::string halfInIntra = HalfOf(
        "seek-half-intra.mpg",
        kelvra_test::FfmpegFixture("seek-half-intra-base.mpg",
                                   "-f lavfi -i testsrc=size=352x240:rate=25 -t 2 -c:v mpeg1video -bf 2 "
                                   "-g 12 -muxrate 4000k -f mpeg"));
    for (const std::string& path : {flipped, cut, junk, halfWithAudio, halfInIntra}) {
        for (const char* mode : {"", "--fast "}) {
            SCOPED_TRACE(path + " " + mode);
            const BenchRun run =
                Bench(std::string(mode) + "--seek-check=60 " + kelvra_test::ShellQuote(path));
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_NE(run.out.find(" differ=0 "), std::string::npos) << run.out;
        }
    }
}

TEST(BenchOptions, StartAndSeekCheck) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        bool byPicture = false;
        int64_t time = 0;
        int64_t picture = 0;
        int64_t seekCheck = 0;
    };
    const Case cases[] = {
        {{"--start=12.5", "a.mpg"}, true, false, 125'000'000},
        {{"--start", "01:02:03.004", "a.mpg"}, true, false, 37'230'040'000},
        {{"--start=2:05", "a.mpg"}, true, false, 1'250'000'000},
        {{"--start=0", "a.mpg"}, true, false, 0},
        {{"--start-frame=250", "a.mpg"}, true, true, 0, 250},
        {{"--seek-check", "a.mpg"}, true, false, 0, 0, 20},
        {{"--seek-check=3", "--seek-seed=9", "a.mpg"}, true, false, 0, 0, 3},
        {{"--start=-1", "a.mpg"}, false},
        {{"--start=1:60", "a.mpg"}, false},
        {{"--start=1.5s", "a.mpg"}, false},
        {{"--start=", "a.mpg"}, false},
        {{"--start-frame=-3", "a.mpg"}, false},
        {{"--start=1", "--start-frame=3", "a.mpg"}, false},
        {{"--seek-check=0", "a.mpg"}, false},
        {{"--seek-check=4", "--framemd5", "a.mpg"}, false},
        {{"--start=1", "--realtime", "a.mpg"}, false},
        {{"--start=1", "--compare=ffmpeg", "a.mpg"}, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        quon::CBenchOptions options;
        std::string error;
        ASSERT_EQ(quon::ParseBenchOptions(c.args, &options, &error), c.ok) << joined << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << joined;
            continue;
        }
        EXPECT_EQ(options.seekCheck, c.seekCheck) << joined;
        if (c.seekCheck != 0)
            continue;
        EXPECT_TRUE(options.haveStart) << joined;
        EXPECT_EQ(options.start.byPicture, c.byPicture) << joined;
        EXPECT_EQ(options.start.time, c.time) << joined;
        EXPECT_EQ(options.start.picture, c.picture) << joined;
    }
}

}  // namespace
