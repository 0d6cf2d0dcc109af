// kelvra-bench's outputs: never an input, never a file it was not meant to
// replace, nothing left behind by a refused run; every write checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bench/bench_program.h"
#include "support/fixtures.h"

#ifdef KELVRA_BENCH_PROGRAM

namespace {

using kelvra_test::ShellQuote;
using nlohmann::json;

std::string Movie() {
    return kelvra_test::FfmpegFixture(
        "outputs-movie.mpg",
        "-f lavfi -i testsrc=size=352x240:rate=25 -frames:v 50 -c:v mpeg1video -g 12 -muxrate 4000k -f mpeg");
}

// Lines of 80 bytes enough to overflow any pipe's buffer several times.
constexpr int kLongFrames = 3000;

std::string LongStream() {
    return kelvra_test::FfmpegFixture(
        "outputs-long.m1v", "-f lavfi -i testsrc=size=64x64:rate=25 -frames:v " +
                                std::to_string(kLongFrames) + " -c:v mpeg1video -g 25 -f mpeg1video");
}

// A directory of the test's own, empty at first and removed at the end.
class CScratchDir {
public:
    explicit CScratchDir(const std::string& name)
        : path(kelvra_test::FixtureDir() + "/outputs-" + name + "-" + std::to_string(::getpid())) {
        kelvra_test::RunCommand("rm -rf " + ShellQuote(path) + " && mkdir -p " + ShellQuote(path));
    }
    ~CScratchDir() { kelvra_test::RunCommand("rm -rf " + ShellQuote(path)); }
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    const std::string path;
};

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Every "{NAME}" in `text` replaced by the path of NAME in `dir`.
std::string WithPaths(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find('{')) != std::string::npos;) {
        const size_t end = text.find('}', at);
        text.replace(at, end - at + 1, ShellQuote(dir + "/" + text.substr(at + 1, end - at - 1)));
    }
    return text;
}

// The frames= figure of the summary line, or -1.
long SummaryFrames(const std::string& err) {
    const size_t at =
        err.find("\nsource=") != std::string::npos ? err.find("\nsource=") : err.find("source=");
    const size_t frames = err.find(" frames=", at);
    return at == std::string::npos || frames == std::string::npos ? -1 : std::stol(err.substr(frames + 8));
}

json ReadJson(const std::string& path) {
    const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(path);
    return json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// ---- outputs ------------------------------------------------------------

// An output that leads to a file the run reads, by its name, a symbolic or
// a hard link, or standard output appended to it, is refused before
// anything is written; the input keeps every byte.
TEST(BenchOutputs, AnOutputThatIsTheInputIsRefused) {
    const CScratchDir scratch("same");
    const std::string& dir = scratch.path;
    const std::vector<uint8_t> movie = kelvra_test::ReadFileBytes(Movie());
    ASSERT_FALSE(movie.empty());
    const std::string y4m = dir + "/ref.y4m";
    ASSERT_EQ(Bench("--y4m=" + ShellQuote(y4m) + " " + ShellQuote(Movie())).status, 0);
    const std::vector<uint8_t> reference = kelvra_test::ReadFileBytes(y4m);
    struct {
        const char* args;
        const char* input;  // the file that must stay as it was
    } cases[] = {
        {"--y4m={in.mpg} {in.mpg}", "in.mpg"},
        {"--y4m={symlink.mpg} {in.mpg}", "in.mpg"},
        {"--json={hardlink.mpg} {in.mpg}", "in.mpg"},
        {"--json={in.mpg} {in.mpg}", "in.mpg"},
        {"--compare=ffmpeg --diff={in.mpg} {in.mpg}", "in.mpg"},
        {"--framemd5 {in.mpg} >> {in.mpg}", "in.mpg"},
        {"--compare={ref.y4m} --json={ref.y4m} {in.mpg}", "ref.y4m"},
        {"--y4m={ref.y4m} {ref.y4m}", "ref.y4m"},  // a Y4M read by the FFmpeg source
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        kelvra_test::WriteFileBytes(dir + "/in.mpg", movie);
        kelvra_test::WriteFileBytes(dir + "/ref.y4m", reference);
        ::unlink((dir + "/symlink.mpg").c_str());
        ::unlink((dir + "/hardlink.mpg").c_str());
        ASSERT_EQ(::symlink("in.mpg", (dir + "/symlink.mpg").c_str()), 0);
        ASSERT_EQ(::link((dir + "/in.mpg").c_str(), (dir + "/hardlink.mpg").c_str()), 0);
        const BenchRun run = Bench(WithPaths(c.args, dir));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("Output same as Input"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
        const std::string input = dir + "/" + c.input;
        EXPECT_EQ(kelvra_test::ReadFileBytes(input), std::string(c.input) == "in.mpg" ? movie : reference);
    }
}

// A file name typed as an option's value ("--y4m victim.mpg es.m1v") does
// not replace a video; an earlier output of the same kind, or an empty
// file, is replaced.
TEST(BenchOutputs, AnExistingFileIsReplacedOnlyByItsOwnKind) {
    const CScratchDir scratch("kind");
    const std::string& dir = scratch.path;
    const std::vector<uint8_t> movie = kelvra_test::ReadFileBytes(Movie());
    const std::string text = "notes, not JSON\n";
    const std::string in = ShellQuote(Movie());
    struct {
        std::string args;
        const char* file;
        std::vector<uint8_t> before;
        int status;
        const char* message;
    } cases[] = {
        {"--y4m {victim.mpg} " + in, "victim.mpg", movie, 2, "is not a YUV4MPEG2 file; not overwritten"},
        {"--json {notes.txt} " + in, "notes.txt", {text.begin(), text.end()}, 2, "is not a JSON object"},
        {"--compare=ffmpeg --diff={victim.mpg} " + in, "victim.mpg", movie, 2, "is not a PNG"},
        {"--y4m={old.y4m} " + in, "old.y4m", {'Y', 'U', 'V', '4', 'M', 'P', 'E', 'G', '2', ' ', 'W'}, 0, ""},
        {"--json={old.json} " + in, "old.json", {' ', '{', '}'}, 0, ""},
        {"--y4m={empty.y4m} " + in, "empty.y4m", {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string path = dir + "/" + c.file;
        kelvra_test::WriteFileBytes(path, c.before);
        const BenchRun run = Bench(WithPaths(c.args, dir));
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::vector<uint8_t> after = kelvra_test::ReadFileBytes(path);
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(after, c.before);
        } else {
            EXPECT_NE(after, c.before);
            EXPECT_GT(after.size(), 3u);
        }
    }
}

// Nothing is created for a file that cannot be opened or that no source
// accepts: the output is opened only after a source has accepted the file.
TEST(BenchOutputs, ARefusedRunLeavesNoOutputBehind) {
    const CScratchDir scratch("refused");
    const std::string& dir = scratch.path;
    kelvra_test::WriteFileBytes(dir + "/noise.bin", std::vector<uint8_t>(4096, 0x5a));
    const char* cases[] = {
        "--y4m={out.y4m} {missing.mpg}",
        "--y4m={out.y4m} {noise.bin}",
        "--realtime --y4m={out.y4m} {noise.bin}",
        "--compare=ffmpeg --diff={out.png} {noise.bin}",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        const BenchRun run = Bench(WithPaths(args, dir));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_FALSE(Exists(dir + "/out.y4m"));
        EXPECT_FALSE(Exists(dir + "/out.png"));
    }
}

// ---- writes -------------------------------------------------------------

// Every output into a device that is full, through stdio or libpng, ends
// the run with exit 1 and the system's reason.
TEST(BenchWrites, AFullDiskEndsTheRunWithItsReason) {
    if (!Exists("/dev/full"))
        GTEST_SKIP() << "this system has no /dev/full";
    const std::string in = ShellQuote(Movie());
    const std::string cases[] = {
        "--framemd5 " + in + " > /dev/full",
        "--y4m=/dev/full " + in,
        "--y4m=- " + in + " > /dev/full",
        "--json=/dev/full " + in,
        "--compare=ffmpeg " + in + " > /dev/full",
        "--compare=ffmpeg --diff=/dev/full " + in + " > /dev/null",
        "--realtime --framemd5 --frames=3 " + in + " > /dev/full",
    };
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        const BenchRun run = Bench(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(": No space left on device\n"), std::string::npos) << run.err;
    }
    // The JSON, written elsewhere, says why.
    const CScratchDir scratch("full");
    const std::string jsonPath = scratch.path + "/run.json";
    const BenchRun run = Bench("--framemd5 --json=" + ShellQuote(jsonPath) + " " + in + " > /dev/full");
    EXPECT_EQ(run.status, 1);
    const json report = ReadJson(jsonPath);
    EXPECT_EQ(report["exit_status"], 1);
    EXPECT_EQ(report["error"], "cannot write standard output: No space left on device");
}

// A reader that has had enough ends the run as it ends any program in a
// pipe: at the first write that finds no reader (decoding stops there,
// long before the stream's end) and by SIGPIPE, without a message.
TEST(BenchWrites, AClosedPipeStopsDecodingAndEndsBySigpipe) {
    struct {
        std::string args;
        const char* reader;
        long frames;  // of the whole stream
    } cases[] = {
        {"--y4m=- " + ShellQuote(Movie()), "head -c 1000 > /dev/null", 50},
        {"--framemd5 " + ShellQuote(LongStream()), "head -12 > /dev/null", kLongFrames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const BenchRun run = BenchInto(c.args, c.reader);
        EXPECT_EQ(run.status, 128 + SIGPIPE) << run.err;
        const long frames = SummaryFrames(run.err);
        EXPECT_GE(frames, 1) << run.err;
        EXPECT_LT(frames, c.frames / 2) << run.err;
        EXPECT_EQ(run.err.find("cannot write"), std::string::npos) << run.err;
    }
}

}  // namespace

#endif  // KELVRA_BENCH_PROGRAM
