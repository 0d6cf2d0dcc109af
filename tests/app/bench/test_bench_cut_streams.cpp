// kelvra-bench on cut and joined MPEG-1 streams: a cut inside a picture exits
// 3 and says so, a cut right after a whole picture exits 0, and system
// streams joined with cat decode to the end of the second.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/bench/bench_program.h"
#include "support/fixtures.h"

namespace {

#ifdef KELVRA_BENCH_PROGRAM

using kelvra_test::ShellQuote;

int Pictures(const BenchRun& run) {
    int count = 0;
    for (size_t at = 0; (at = run.out.find('\n', at)) != std::string::npos; ++at)
        if (at + 1 < run.out.size() && run.out[at + 1] != '#')
            ++count;
    return count;
}

TEST(BenchCutStreams, TheExitStatusSaysWhetherAPictureWasCut) {
    const std::string bare = kelvra_test::FfmpegFixture(
        "bench-cut.m1v",
        "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 12 -c:v mpeg1video -bf 2 -f mpeg1video");
    const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(bare);
    ASSERT_GT(bytes.size(), 2000u);
    size_t lastPicture = 0;
    for (size_t i = 0; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0)
            lastPicture = i;
    ASSERT_LT(lastPicture + 40, bytes.size());
    const size_t inside = (lastPicture + bytes.size()) / 2;
    const struct {
        const char* name;
        size_t length;
        int status;
        int pictures;
    } cases[] = {
        {"right after a whole picture", lastPicture, 0, 11},
        {"inside the last picture", inside, 3, 12},
        {"inside the last picture's header", lastPicture + 5, 3, 11},
    };
    // Beside the fixtures, not among them: the fixture sweeps take every MPEG-1
    // file there that ffmpeg decodes without a word for a whole stream, and
    // ffmpeg passes over a cut picture header in silence.
    const std::string dir = kelvra_test::FixtureDir() + "/cuts";
    ::mkdir(dir.c_str(), 0755);
    for (const auto& c : cases) {
        const std::string path = dir + "/bench-cut-" + std::to_string(c.length) + ".m1v";
        kelvra_test::WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.length));
        const BenchRun run = Bench("--framemd5 " + ShellQuote(path));
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        EXPECT_EQ(Pictures(run), c.pictures) << c.name;
        const std::string message = "kelvra-bench: " + path + ": The stream ends inside a picture.\n";
        EXPECT_EQ(run.err.find(message) != std::string::npos, c.status == 3) << c.name << "\n" << run.err;
    }
}

TEST(BenchCutStreams, JoinedMplexOutputsPlayToTheEndOfTheSecond) {
    const std::string path = kelvra_test::MakeFixture(
        "bench-joined-mplex.mpg",
        "set -e; d=$(mktemp -d); trap 'rm -rf \"$d\"' EXIT; for n in 1 2; do "
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 20 "
        "-f yuv4mpegpipe -pix_fmt yuv420p - | mpeg2enc -f 0 -v 0 -o \"$d/$n.m1v\"; "
        "mplex -f 0 -v 0 -o \"$d/$n.mpg\" \"$d/$n.m1v\"; done; cat \"$d/1.mpg\" \"$d/2.mpg\" > \"$OUT\"");
    ASSERT_EQ(kelvra_test::FfprobeFrameCount(path), 40);
    const BenchRun run = Bench("--framemd5 " + ShellQuote(path));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Pictures(run), 40);
    EXPECT_NE(run.err.find("frames=40 "), std::string::npos) << run.err;
}

#endif  // KELVRA_BENCH_PROGRAM

}  // namespace
