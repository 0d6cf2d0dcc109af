// kelvra-bench's tools: the command line, --compare, --stats, --json and
// signals. Figures are checked against computations of the test's own and
// against ffmpeg/ffprobe, never against kelvra's own earlier output.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/bench/bench_compare.h"
#include "app/bench/bench_options.h"
#include "app/bench/bench_program.h"
#include "app/bench/bench_stats.h"
#include "frames/video_frame.h"
#include "support/fixtures.h"

namespace {

using nlohmann::json;

// ---- command lines ------------------------------------------------------

TEST(BenchOptions, ToolsAndBothValueForms) {
    // A field left out of a row is an expectation too: an accepted row must then parse to no
    // comparison, maxFrames -1 and minPsnr 0. In a refused row these fields are not looked at.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        quon::CompareWith compare = quon::kCompareNone;
        int64_t maxFrames = -1;
        double minPsnr = 0;
    };
    // exact and standard are two spellings of one mode, so both rows expect kCompareStandard. A
    // name ending in .y4m selects a file, while an unknown word such as vp9 is refused.
    const Case cases[] = {
        {{"--frames", "5", "a.mpg"}, true, quon::kCompareNone, 5},
        {{"--frames=5", "--frames", "7", "a.mpg"}, true, quon::kCompareNone, 7},  // the last one counts
        {{"--compare", "ffmpeg", "--min-psnr", "38.5", "a.mpg"}, true, quon::kCompareFFmpeg, -1, 38.5},
        {{"--compare=exact", "a.mpg"}, true, quon::kCompareStandard},
        {{"--fast", "--compare=standard", "a.mpg"}, true, quon::kCompareStandard},
        {{"--compare=fast", "--diff=w.png", "a.mpg"}, true, quon::kCompareFast},
        {{"--compare=ref.y4m", "a.mpg"}, true, quon::kCompareY4m},
        {{"--compare=ref.y4m", "--json=-", "a.mpg"}, false},  // both on stdout
        {{"--compare=ffmpeg", "--framemd5", "a.mpg"}, false},
        {{"--compare=ffmpeg", "--realtime", "a.mpg"}, false},
        {{"--compare=vp9", "a.mpg"}, false},
        {{"--compare=ffmpeg", "--min-psnr=x", "a.mpg"}, false},
        {{"--compare=ffmpeg", "--min-psnr=nan", "a.mpg"}, false},
        {{"--diff=w.png", "a.mpg"}, false},  // only with --compare
        {{"--json=-", "--framemd5", "a.mpg"}, false},
        {{"--stats", "--json", "r.json", "a.mpg"}, true},
        {{"--source", "h264", "a.mpg"}, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        // The options are made anew for each row, so a value parsed from one command line cannot
        // satisfy the checks of the next.
        quon::CBenchOptions options;
        std::string error;
        // A wrong verdict ends the test here, as the checks below make sense only when the parser
        // and the row agree on whether the line is valid.
        ASSERT_EQ(quon::ParseBenchOptions(c.args, &options, &error), c.ok) << joined << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << joined;
            continue;
        }
        EXPECT_EQ(options.compare, c.compare) << joined;
        EXPECT_EQ(options.maxFrames, c.maxFrames) << joined;
        // Exact comparison of doubles is sound here because 38.5 and 0 have exact binary forms. A
        // new row with a value like 38.1 relies on the parser rounding as the compiler does.
        EXPECT_EQ(options.minPsnr, c.minPsnr) << joined;
        EXPECT_EQ(options.file, "a.mpg") << joined;
    }
}

// ---- statistics ---------------------------------------------------------

TEST(BenchStats, MedianPercentileAndMeanPerType) {
    using quon::kBidirectionalPicture, quon::kIntraPicture;
    // The last field is in nanoseconds. As 7 and 20 share no factor, i * 7 % 20 takes each value
    // from 0 to 19 once: i = 0, 1, 2, 3 gives 1, 8, 15 and 2 us. Ten pictures of 100 and ten of
    // 300 make the mean size 200.
    std::vector<quon::CPictureMeasure> measures;
    // B: times 1..20 us in a shuffled order, sizes 100 and 300.
    for (int i = 0; i < 20; ++i)
        measures.push_back(
            {kBidirectionalPicture, uint32_t(i % 2 == 0 ? 100 : 300), int64_t((i * 7 % 20) + 1) * 1000});
    // Pushed last but expected at stats[0], so the order of arrival cannot pass for the order of
    // types. A lone measure is its own median and percentile: 9000 ns is 9 us.
    measures.push_back({kIntraPicture, 5000, 9000});
    const std::vector<quon::CTypeStats> stats = quon::SummarizeMeasures(measures);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].pictureType, kIntraPicture);  // in the order of the types
    EXPECT_EQ(stats[0].count, 1u);
    EXPECT_DOUBLE_EQ(stats[0].medianMicros, 9);
    EXPECT_DOUBLE_EQ(stats[0].p95Micros, 9);
    EXPECT_EQ(stats[1].count, 20u);
    EXPECT_DOUBLE_EQ(stats[1].meanCodedSize, 200);
    EXPECT_DOUBLE_EQ(stats[1].medianMicros, 10.5);  // between the 10th and 11th
    EXPECT_DOUBLE_EQ(stats[1].p95Micros, 19);       // nearest rank: the 19th of 20
    EXPECT_DOUBLE_EQ(stats[1].maxMicros, 20);
}

// Headers of other sample formats, sizes or cut-off frames never yield a picture.
TEST(BenchY4mReader, ReadsOnly8Bit420) {
    struct Case {
        std::string bytes;
        bool opens;
        int pictures;
    };
    // A 4x2 picture in 4:2:0 has 8 luma samples and two chroma planes of 2 each, hence 4 * 2 * 3 /
    // 2 = 12 bytes after the marker.
    const std::string frame = "FRAME\n" + std::string(4 * 2 * 3 / 2, 'x');
    const Case cases[] = {
        {"YUV4MPEG2 W4 H2 F25:1 C420jpeg\n" + frame + frame, true, 2},
        {"YUV4MPEG2 W4 H2\n" + frame, true, 1},                                          // no C tag: 4:2:0
        {"YUV4MPEG2 W4 H2 C420mpeg2 XYSCSS=420MPEG2\n" + frame + "FRAME\nxx", true, 1},  // cut short
        {"YUV4MPEG2 W4 H2 C420p10\n" + frame, false, 0},
        {"YUV4MPEG2 W4 H2 C444\n" + frame, false, 0},
        {"YUV4MPEG2 W0 H2\n" + frame, false, 0},
        {"YUV4MPEG2 W99999 H2\n" + frame, false, 0},
        {"P5 4 2 255\n", false, 0},
        {"", false, 0},
    };
    // The process id keeps test processes that run side by side from overwriting each other's
    // file. The rows of this test reuse the one path in turn.
    const std::string path = kelvra_test::FixtureDir() + "/y4m-reader-" + std::to_string(::getpid()) + ".y4m";
    for (const Case& c : cases) {
        // Failures are labelled with the header line. For the empty row find gives npos, and
        // substr then takes the whole empty string.
        SCOPED_TRACE(c.bytes.substr(0, c.bytes.find('\n')));
        kelvra_test::WriteFileBytes(path, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        quon::CY4mReader reader;
        std::string error;
        ASSERT_EQ(reader.Open(path, &error), c.opens) << error;
        if (!c.opens) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        int pictures = 0;
        quon::CPicture picture;
        // Read returns false both at a clean end and at a frame that is cut short, so the third
        // row counts one picture although a second marker follows.
        while (reader.Read(&picture)) {
            EXPECT_EQ(picture.yuv.size(), 12u);
            // Times are in units of 100 ns: at 25 pictures a second one lasts 40 ms, or 400000.
            // Only the first row reaches a second picture, so it alone checks a time other than 0.
            EXPECT_EQ(picture.time, pictures * 400000);
            ++pictures;
        }
        EXPECT_EQ(pictures, c.pictures);
    }
    ::unlink(path.c_str());
}

#ifdef KELVRA_BENCH_PROGRAM

using kelvra_test::ShellQuote;

// Texture, noise in every frame and motion, coded with B pictures.
std::string IpbMpeg1() {
    // Two seconds at 30 frames a second give the 60 frames of 352x240 that the tests below write
    // out as numbers. Changing the clip means changing those too.
    return kelvra_test::FfmpegFixture("tools-ipb.mpg",
                                      "-f lavfi -i testsrc2=size=352x240:rate=30,noise=alls=20:allf=t -t 2 "
                                      "-c:v mpeg1video -bf 2 -g 12 -q:v 4 -f mpeg");
}

// A key frame at least every 10 frames leaves several among the 50, so the statistics have both of
// Theora's picture types to count.
std::string TheoraClip() {
    return kelvra_test::FfmpegFixture("tools-theora.ogg",
                                      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libtheora -g 10 "
                                      "-q:v 6 -f ogg");
}

// The parser throws when the file is absent, empty or not valid JSON, so a run that wrote no
// proper report fails the calling test at this point.
json ReadJson(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// The same name gives the same path throughout one process, so tests that pick the same name share
// a file. Callers unlink theirs when done.
std::string Scratch(const std::string& name) {
    return kelvra_test::FixtureDir() + "/tools-" + std::to_string(::getpid()) + "-" + name;
}

// The frames of a 4:2:0 YUV4MPEG2 file, read here without kelvra's reader.
std::vector<std::vector<uint8_t>> ReadY4m(const std::string& path, int* width, int* height) {
    const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const size_t headerEnd = text.find('\n');
    std::istringstream header(text.substr(0, headerEnd));
    // Tokens are told apart by their first letter, and the signature, which begins with Y, matches
    // neither test. Width and height are left as the caller set them if the header lacks them.
    for (std::string token; header >> token;) {
        if (token[0] == 'W')
            *width = std::stoi(token.substr(1));
        if (token[0] == 'H')
            *height = std::stoi(token.substr(1));
    }
    // The chroma planes are rounded up for odd sizes: 5x3 takes 15 + 2 * 3 * 2 = 27 bytes. The
    // 352x240 clip takes 84480 + 2 * 21120 = 126720.
    const size_t size = size_t(*width) * *height + 2 * size_t((*width + 1) / 2) * ((*height + 1) / 2);
    std::vector<std::vector<uint8_t>> frames;
    // Each frame is preceded by the 6 bytes of "FRAME" and a newline, so this holds only for
    // markers without parameters. An incomplete frame at the end is left out.
    for (size_t at = headerEnd + 1; at + 6 + size <= bytes.size(); at += 6 + size)
        frames.emplace_back(bytes.begin() + std::ptrdiff_t(at + 6),
                            bytes.begin() + std::ptrdiff_t(at + 6 + size));
    return frames;
}

// JSON has no infinity, so the report writes null for the PSNR of equal planes. Use this only for
// PSNR figures: a null threshold, for one, means that none was given.
double JsonDb(const json& value) {
    return value.is_null() ? INFINITY : value.get<double>();
}

// Picture type and coded size of every frame, in display order, as ffprobe sees them.
std::vector<std::pair<std::string, int>> FfprobeFrames(const std::string& path) {
    const kelvra_test::CommandResult run = kelvra_test::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,pkt_size -of csv=p=0 " +
        ShellQuote(path));
    std::vector<std::pair<std::string, int>> frames;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // A line has the size first and the type second, whatever the order in the request:
        // "5120,I" becomes {"I", 5120}.
        const size_t comma = line.find(',');
        if (comma == std::string::npos || line.find(':') != std::string::npos)
            continue;  // side data lines (GOP time codes)
        // Anything after a second comma is dropped. Without one, end is npos and serves as the
        // length, which makes substr take the rest of the line.
        const size_t end = line.find(',', comma + 1);
        frames.emplace_back(line.substr(comma + 1, end == std::string::npos ? end : end - comma - 1),
                            std::stoi(line.substr(0, comma)));
    }
    return frames;
}

// The per-frame figures equal an independent PSNR of kelvra's and ffmpeg's
// Y4M decodes; the types are ffprobe's, and the summary follows from the frames.
// The fast design, as its pictures differ from ffmpeg's (the standard decode's
// do not: every figure would be infinite).
TEST(BenchCompare, FfmpegAgainstIndependentPsnrOfBothDecodes) {
    const std::string path = IpbMpeg1();
    const std::string jsonPath = Scratch("compare.json");
    const BenchRun run = Bench("--fast --compare=ffmpeg --source=mpeg1 --json=" + ShellQuote(jsonPath) + " " +
                               ShellQuote(path));
    ASSERT_EQ(run.status, 0) << run.err;
    const json report = ReadJson(jsonPath);
    // This is a reference into report, which therefore has to stay alive and unchanged for the
    // rest of the test.
    const json& compare = report["compare"];

    const std::string ours = Scratch("ours.y4m");
    // A second run with the same mode and source writes the pictures themselves, so that the
    // figures of the first run can be computed again from the raw samples.
    ASSERT_EQ(Bench("--fast --source=mpeg1 --y4m=" + ShellQuote(ours) + " " + ShellQuote(path)).status, 0);
    int width = 0, height = 0;
    const std::vector<std::vector<uint8_t>> mine = ReadY4m(ours, &width, &height);
    ASSERT_EQ(width, 352);
    const std::vector<std::vector<uint8_t>> theirs = kelvra_test::FfmpegDecodeYuv(path, width, height);
    const std::vector<std::pair<std::string, int>> probed = FfprobeFrames(path);
    // The loop below uses one index for all four lists, so their lengths must agree before it
    // starts. A mere EXPECT would let it read past the end of a shorter one.
    ASSERT_EQ(mine.size(), 60u);
    ASSERT_EQ(theirs.size(), mine.size());
    ASSERT_EQ(probed.size(), mine.size());
    ASSERT_EQ(compare["per_frame"].size(), mine.size());
    EXPECT_EQ(compare["frames"], 60);
    EXPECT_EQ(compare["count"], 60);
    EXPECT_EQ(compare["with_count"], 60);

    const size_t luma = size_t(width) * height;
    // A quarter is exact only because 352 and 240 are both even. ReadY4m's rounding gives the same
    // plane size for them.
    const size_t chroma = luma / 4;
    double worst = INFINITY, sumMse = 0;
    int64_t worstFrame = -1;
    for (size_t i = 0; i < mine.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const json& frame = compare["per_frame"][i];
        const double y = kelvra_test::Psnr(mine[i].data(), theirs[i].data(), luma);
        const double u = kelvra_test::Psnr(mine[i].data() + luma, theirs[i].data() + luma, chroma);
        const double v =
            kelvra_test::Psnr(mine[i].data() + luma + chroma, theirs[i].data() + luma + chroma, chroma);
        // The first element is spelled as a pair because it alone fixes the type of the list. The
        // braced ones after it are converted to that type.
        for (auto [key, expected] : {std::pair{"psnr_y", y}, {"psnr_u", u}, {"psnr_v", v}}) {
            const double got = JsonDb(frame[key]);
            // The difference of two infinities is not a number, so a tolerance cannot compare
            // them. Equal planes must be reported as infinite instead.
            if (std::isinf(expected))
                EXPECT_TRUE(std::isinf(got)) << key;
            else
                EXPECT_NEAR(got, expected, 0.01) << key;
        }
        EXPECT_EQ(frame["type"], probed[i].first);
        EXPECT_NEAR(frame["time"].get<double>(), double(i) / 30, 0.001);
        // The strict comparison keeps the earliest frame when several share the lowest luma PSNR,
        // and the report is held to the same choice.
        if (y < worst) {
            worst = y;
            worstFrame = int64_t(i);
        }
        // This turns the PSNR back into a mean squared error, from PSNR = 10 * log10(255 * 255 /
        // MSE): 40 dB gives 6.5025. An infinite PSNR stands for an error of 0.
        sumMse += std::isinf(y) ? 0 : 255.0 * 255.0 / std::pow(10.0, y / 10);
    }
    EXPECT_EQ(compare["worst_frame"], worstFrame);
    EXPECT_NEAR(JsonDb(compare["worst_y"]), worst, 0.01);
    // Without --min-psnr nothing is "below": the frames that differ at all are counted as such.
    int64_t differ = 0, firstDiffer = -1;
    // Whole frames are compared, chroma included, so a frame can count as differing while its luma
    // PSNR is infinite.
    for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i] != theirs[i]) {
            ++differ;
            firstDiffer = firstDiffer < 0 ? int64_t(i) : firstDiffer;
        }
    }
    // If both decodes were equal the test would prove little, and there would be no first
    // differing frame to look for.
    ASSERT_GT(differ, 0);
    EXPECT_EQ(compare["differ"], differ);
    EXPECT_EQ(compare["first_differ"], firstDiffer);
    EXPECT_TRUE(compare["threshold"].is_null());
    EXPECT_TRUE(compare["below"].is_null());
    EXPECT_TRUE(compare["first_below"].is_null());
    // The mean is the PSNR of the average error, not the average of the PSNRs. Frames of 30 and 40
    // dB have errors of 65.025 and 6.5025, which average 35.76 and give 32.6 dB, not 35.
    EXPECT_NEAR(JsonDb(compare["mean_y"]), 10 * std::log10(255.0 * 255.0 / (sumMse / 60)), 0.01);
    EXPECT_EQ(compare["time_mismatches"], 0);

    // The text lines say the same: one per frame, then the summary.
    std::istringstream lines(run.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // rfind with position 0 can match only at the start, so a result of 0 means that the line
    // begins with this text.
    EXPECT_EQ(line.rfind("frame=0 type=I time=0.000 psnr_y=", 0), 0u) << line;
    EXPECT_NE(run.out.find("\ncompare: with=ffmpeg frames=60 count=60 with_count=60 "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" differ=" + std::to_string(differ) +
                           " first_differ=" + std::to_string(firstDiffer) + " max_diff="),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("threshold="), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("below="), std::string::npos) << run.out;

    // --min-psnr: exit 4 just above the worst frame, 0 just below it.
    for (auto [offset, status] : {std::pair{0.5, 4}, {-0.5, 0}}) {
        // Half a decibel is far more than two decimals can round away, so the threshold stays on
        // its intended side. A worst frame of 35.27 dB is tried with 35.77, which must fail, and
        // 34.77, which must pass.
        char threshold[32];
        std::snprintf(threshold, sizeof threshold, "%.2f", worst + offset);
        const BenchRun gated =
            Bench("--fast --compare=ffmpeg --source=mpeg1 --min-psnr=" + std::string(threshold) + " " +
                  ShellQuote(path));
        EXPECT_EQ(gated.status, status) << threshold << gated.err;
        // The threshold's figures come only with a threshold.
        const std::string figures = std::string(" threshold=") + threshold + " below=";
        const size_t at = gated.out.find(figures);
        // The position is used for arithmetic just below, so the search has to have succeeded
        // first.
        ASSERT_NE(at, std::string::npos) << gated.out;
        // 19 is the length of the text compared. The match starts right after "below=", so a count
        // of 10 is not mistaken for 0.
        const bool noneBelow = gated.out.compare(at + figures.size(), 19, "0 first_below=none ") == 0;
        EXPECT_EQ(noneBelow, status == 0) << gated.out;
    }
    ::unlink(jsonPath.c_str());
    ::unlink(ours.c_str());
}

// One run compares the two modes from either side: the default (the
// standard decode) against the fast design, and back; the pictures differ.
TEST(BenchCompare, TheTwoModesAgainstEachOther) {
    const std::string path = IpbMpeg1();
    // The third row asks for exact and expects standard: the report uses one name for the mode,
    // however it was typed.
    struct Case {
        const char* args;
        const char* mode;  // of the first side, as --json says
        const char* with;
    };
    for (const Case& c :
         {Case{"--compare=fast", "standard", "fast"}, Case{"--fast --compare=standard", "fast", "standard"},
          Case{"--fast --compare=exact", "fast", "standard"}}) {
        SCOPED_TRACE(c.args);
        const std::string jsonPath = Scratch("modes.json");
        const BenchRun run =
            Bench(std::string(c.args) + " --json=" + ShellQuote(jsonPath) + " " + ShellQuote(path));
        EXPECT_EQ(run.status, 0) << run.err;
        const json report = ReadJson(jsonPath);
        EXPECT_EQ(report["decode_mode"], c.mode);
        EXPECT_EQ(report["compare"]["with"], c.with);
        EXPECT_EQ(report["compare"]["frames"], 60);
        // A difference above zero shows that the two sides really were decoded in different modes.
        // Two decodes in the same mode would give 0.
        EXPECT_GT(report["compare"]["max_diff"], 0);
        EXPECT_NE(run.out.find(std::string("\ncompare: with=") + c.with + " frames=60 "), std::string::npos)
            << run.out;
        ::unlink(jsonPath.c_str());
    }
}

// Three pictures side by side under a strip that labels each: white text
// on grey, a different label over each picture.
TEST(BenchCompare, DiffWritesTheWorstFrameAsALabelledPng) {
    const std::string png = Scratch("worst.png");
    const BenchRun run = Bench("--compare=ffmpeg --source=mpeg1 --frames=8 --diff=" + ShellQuote(png) + " " +
                               ShellQuote(IpbMpeg1()));
    ASSERT_EQ(run.status, 0) << run.err;
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, png.c_str()), 0) << image.message;
    // The format has to be set between the two read calls and before PNG_IMAGE_SIZE, which depends
    // on it. It makes libpng deliver three bytes per pixel whatever the file holds.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
    EXPECT_EQ(image.width, 3u * 352);
    // The subtraction is unsigned: an image lower than 240 rows would wrap round to a huge strip,
    // which the upper bound below rejects before any pixel is read.
    const uint32_t strip = image.height - 240;
    ASSERT_GE(strip, 8u);
    ASSERT_LE(strip, 40u);
    std::string labels[3];  // each panel's text pixels, as a pattern of 0 and 1
    for (uint32_t r = 0; r < strip; ++r) {
        for (uint32_t c = 0; c < image.width; ++c) {
            const uint8_t* p = &pixels[(size_t(r) * image.width + c) * 3];
            const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
            const bool grey = p[0] == p[1] && p[1] == p[2] && p[0] < 100;
            ASSERT_TRUE(white || grey) << "row " << r << " column " << c;
            // c / 352 gives the panel: column 351 belongs to the first and 352 to the second. Each
            // pattern is gathered in the same row and column order, so two labels with the same
            // text in the same place would be equal strings.
            labels[c / 352] += white ? '1' : '0';
        }
    }
    for (const std::string& label : labels)
        EXPECT_NE(label.find('1'), std::string::npos);
    EXPECT_NE(labels[0], labels[1]);
    EXPECT_NE(labels[1], labels[2]);
    EXPECT_NE(run.err.find("into " + png), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("compare: with=ffmpeg frames=8 "), std::string::npos) << run.out;
    ::unlink(png.c_str());
}

// standard (or exact) and fast are the MPEG-1 decoder's modes: another
// source would be compared with itself, so the comparison is refused.
TEST(BenchCompare, ModesApplyOnlyToTheMpeg1Decoder) {
    const std::string ffv1 = kelvra_test::FfmpegFixture(
        "tools-ffv1.mkv", "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.4 -c:v ffv1 -pix_fmt yuv420p");
    const struct {
        std::string file;
        const char* mode;
        // This differs from mode in the first row, where exact is typed but the message says
        // standard.
        const char* named;  // as the message names the mode
        const char* source;
    } cases[] = {{TheoraClip(), "exact", "standard", "theora"},
                 {TheoraClip(), "fast", "fast", "theora"},
                 {ffv1, "standard", "standard", "ffmpeg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.mode);
        const BenchRun run = Bench(std::string("--compare=") + c.mode + " " + ShellQuote(c.file));
        // Status 1 together with an empty stdout shows that the run is refused before it prints a
        // line for any frame.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(
            run.err.find(std::string("--compare=") + c.named + " compares the MPEG-1 decoder's modes, but " +
                         c.file + " is decoded by the " + c.source + " source"),
            std::string::npos)
            << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// A decode against itself (a mode against the same mode, or against its own
// Y4M): every plane equal, PSNR infinite, which --min-psnr passes. A Y4M that
// is cut short or of another size is caught.
TEST(BenchCompare, SameDecodeAndY4mFiles) {
    const std::string path = IpbMpeg1();
    const std::string y4m = Scratch("self.y4m");
    ASSERT_EQ(Bench("--y4m=" + ShellQuote(y4m) + " " + ShellQuote(path)).status, 0);
    // The last entry feeds back the Y4M written just above by the default mode, so the file reader
    // is held to the same perfect result as a second decode.
    for (const std::string& with : {std::string("--compare=standard"), std::string("--compare=exact"),
                                    std::string("--fast --compare=fast"), "--compare=" + ShellQuote(y4m)}) {
        SCOPED_TRACE(with);
        const std::string jsonPath = Scratch("self.json");
        const BenchRun run =
            Bench(with + " --min-psnr=99 --json=" + ShellQuote(jsonPath) + " " + ShellQuote(path));
        EXPECT_EQ(run.status, 0) << run.err;
        const json compare = ReadJson(jsonPath)["compare"];
        EXPECT_EQ(compare["frames"], 60);
        EXPECT_TRUE(compare["mean_y"].is_null());
        // Here a threshold was given, so null means that no frame fell below it. Infinity passes
        // even 99 dB.
        EXPECT_TRUE(compare["first_below"].is_null());
        EXPECT_EQ(compare["max_diff"], 0);
        EXPECT_NE(run.out.find("psnr_y=inf psnr_u=inf psnr_v=inf max_diff=0"), std::string::npos);
        ::unlink(jsonPath.c_str());
    }
    // Cut inside the last frame: one frame fewer, which --min-psnr fails.
    std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(y4m);
    // 1000 bytes are less than one frame of 126720, so only the last frame is damaged and 59 whole
    // ones remain.
    bytes.resize(bytes.size() - 1000);
    const std::string cut = Scratch("cut.y4m");
    kelvra_test::WriteFileBytes(cut, bytes);
    // The 59 frames left are equal and far above 20 dB, so the exit status of 4 can come only from
    // the missing one. Without that rule a truncated reference would pass.
    const BenchRun shorter = Bench("--compare=" + ShellQuote(cut) + " --min-psnr=20 " + ShellQuote(path));
    EXPECT_EQ(shorter.status, 4) << shorter.err;
    EXPECT_NE(shorter.out.find("count=60 with_count=59 "), std::string::npos) << shorter.out;
    EXPECT_NE(shorter.err.find("cut short"), std::string::npos) << shorter.err;

    const std::string other = kelvra_test::FfmpegFixture(
        "tools-other-size.y4m", "-f lavfi -i testsrc=size=320x240:rate=30 -t 0.2 -pix_fmt yuv420p");
    const BenchRun sized = Bench("--compare=" + ShellQuote(other) + " " + ShellQuote(path));
    EXPECT_EQ(sized.status, 1);
    EXPECT_NE(sized.err.find("cannot compare 352x240 pictures with 320x240 ones"), std::string::npos)
        << sized.err;
    const BenchRun missing = Bench("--compare=/nonexistent/ref.y4m " + ShellQuote(path));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open /nonexistent/ref.y4m: No such file or directory"),
              std::string::npos);
    ::unlink(y4m.c_str());
    ::unlink(cut.c_str());
}

// Counts per picture type equal ffprobe's; MPEG-1 P and B sizes equal its
// packet sizes (an I packet also holds the sequence and GOP headers before
// the picture).
TEST(BenchStatsProgram, CountsAndSizesPerPictureType) {
    struct Case {
        std::string path;
        std::map<std::string, std::string> names;  // ffprobe's type -> ours
        bool sizesExact;
    };
    const Case cases[] = {
        {IpbMpeg1(), {{"I", "I"}, {"P", "P"}, {"B", "B"}}, true},
        {TheoraClip(), {{"I", "key"}, {"P", "inter"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::map<std::string, std::pair<int, double>> expected;  // count, sum of sizes
        // at() throws on a type that the row does not name, so a picture type nobody expected
        // fails the test instead of being dropped.
        for (const auto& [type, size] : FfprobeFrames(c.path)) {
            ++expected[c.names.at(type)].first;
            expected[c.names.at(type)].second += size;
        }
        const std::string jsonPath = Scratch("stats.json");
        const BenchRun run = Bench("--stats --json=" + ShellQuote(jsonPath) + " " + ShellQuote(c.path));
        ASSERT_EQ(run.status, 0) << run.err;
        const json stats = ReadJson(jsonPath)["stats"];
        // Equal numbers of types here, and the lookup of each type below, together catch both a
        // type missing from the report and one too many.
        ASSERT_EQ(stats.size(), expected.size()) << stats.dump();
        for (const json& s : stats) {
            const std::string type = s["type"];
            ASSERT_TRUE(expected.count(type)) << type;
            EXPECT_EQ(s["count"], expected[type].first) << type;
            // An entry exists only once a frame has been counted in it, and the type was just
            // found, so the divisor is at least 1.
            const double mean = expected[type].second / expected[type].first;
            // Packets with more in them than the picture get a tolerance of 10 percent. The others
            // may be off by half a byte, which allows for a rounded mean.
            if (c.sizesExact && type != "I")
                EXPECT_NEAR(s["mean_coded_size"].get<double>(), mean, 0.5) << type;
            else
                EXPECT_NEAR(s["mean_coded_size"].get<double>(), mean, 0.1 * mean) << type;
            // Decode times change from run to run, so only what must hold on any machine is
            // checked: they are positive, and the median, percentile and maximum do not decrease.
            EXPECT_GT(s["median_us"].get<double>(), 0) << type;
            EXPECT_LE(s["median_us"].get<double>(), s["p95_us"].get<double>()) << type;
            EXPECT_LE(s["p95_us"].get<double>(), s["max_us"].get<double>()) << type;
            EXPECT_NE(
                run.err.find("stats: type=" + type + " count=" + std::to_string(expected[type].first) + " "),
                std::string::npos)
                << run.err;
        }
        ::unlink(jsonPath.c_str());
    }
}

// --json=- is the only thing on stdout and keeps an awkward file name intact.
TEST(BenchJson, ParsesAndKeepsAFileNameWithQuotesAndSpaces) {
    // The name holds an apostrophe, double quotes, one backslash and a real tab. It has to survive
    // the shell's quoting on the way in and JSON's escaping on the way out.
    const std::string awkward = Scratch("it's a \"quoted\" name\\with\tspaces.mpg");
    kelvra_test::WriteFileBytes(awkward, kelvra_test::ReadFileBytes(IpbMpeg1()));
    const BenchRun run = Bench("--json=- --frames=10 " + ShellQuote(awkward));
    ASSERT_EQ(run.status, 0) << run.err;
    // Parsing the whole of stdout is itself the check that nothing else was printed there, as text
    // before or after the object makes the parser throw.
    const json report = json::parse(run.out);
    EXPECT_EQ(report["file"], awkward);
    EXPECT_EQ(report["source"], "mpeg1");
    EXPECT_EQ(report["width"], 352);
    EXPECT_EQ(report["height"], 240);
    EXPECT_EQ(report["frames"], 10);
    EXPECT_EQ(report["exit_status"], 0);
    EXPECT_EQ(report["interrupted"], false);
    EXPECT_TRUE(report["stream_error"].is_null());
    EXPECT_TRUE(report["error"].is_null());
    EXPECT_EQ(report["timing"]["line"].get<std::string>().rfind("kelvra : ", 0), 0u);
    EXPECT_TRUE(report["timing"]["elapsed_ms"].is_number());
    EXPECT_FALSE(report.contains("stats"));
    EXPECT_FALSE(report.contains("compare"));
    // The text for people is unchanged on stderr.
    EXPECT_NE(run.err.find("source=mpeg1 size=352x240 frames=10 "), std::string::npos) << run.err;
    ::unlink(awkward.c_str());
}

// A run that fails says why in its JSON, as it does on stderr.
TEST(BenchJson, AFailedRunCarriesItsReason) {
    const std::string noise = Scratch("noise.bin");
    kelvra_test::WriteFileBytes(noise, std::vector<uint8_t>(4096, 0x5a));
    const std::string theora = ShellQuote(TheoraClip());
    // error is a part of the expected message, not all of it. The last row is a run that decodes
    // normally and fails only its threshold, hence status 4 and not 1.
    const struct {
        std::string args;
        int status;
        std::string error;
    } cases[] = {
        {"/nonexistent/x.mpg", 1, "cannot open /nonexistent/x.mpg: No such file or directory"},
        {ShellQuote(noise), 1, noise + ": no source accepts this file"},
        {"--source=theora " + ShellQuote(IpbMpeg1()), 1, IpbMpeg1() + ": no source accepts this file"},
        {"--compare=exact " + theora, 1, "--compare=standard compares the MPEG-1 decoder's modes"},
        {"--fast --compare=ffmpeg --source=mpeg1 --min-psnr=99 " + ShellQuote(IpbMpeg1()), 4,
         "below --min-psnr=99.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string jsonPath = Scratch("failed.json");
        const BenchRun run = Bench("--json=" + ShellQuote(jsonPath) + " " + c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // The report has to exist even when the input could not be opened, so it is read for every
        // row, whatever the exit status.
        const json report = ReadJson(jsonPath);
        EXPECT_EQ(report["exit_status"], c.status);
        ASSERT_TRUE(report["error"].is_string()) << report.dump();
        const std::string error = report["error"];
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The same words as on stderr.
        EXPECT_NE(run.err.find("kelvra-bench: " + error), std::string::npos) << run.err;
        ::unlink(jsonPath.c_str());
    }
    ::unlink(noise.c_str());
}

// A signal ends a real-time run early, with the timing line, a word that it
// was interrupted and 128 + the signal.
TEST(BenchProgram, SignalsEndTheRunWithItsTimingLine) {
    // SIGINT is 2 and SIGTERM is 15, which gives 130 and 143.
    for (auto [name, status] : {std::pair{"INT", 130}, {"TERM", 143}}) {
        SCOPED_TRACE(name);
        const std::string err = Scratch(std::string("signal-") + name + ".txt");
        // The clip plays for two seconds, so the signal after half a second finds the run still
        // going, and wait passes on its exit status. A shell without job control starts background
        // commands with SIGINT ignored, so the INT row also needs the program to set its handler
        // regardless of what it inherited.
        const kelvra_test::CommandResult run = kelvra_test::RunCommand(
            ShellQuote(KELVRA_BENCH_PROGRAM) + " --realtime " + ShellQuote(IpbMpeg1()) + " 2>" +
            ShellQuote(err) + " & pid=$!; sleep 0.5; kill -" + name + " $pid; wait $pid");
        EXPECT_EQ(run.exitCode, status);
        const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(err);
        const std::string text(bytes.begin(), bytes.end());
        // An elapsed time below one second shows that the run was cut off and did not play the
        // clip to its end.
        EXPECT_NE(text.find("kelvra : 0:00."), std::string::npos) << text;
        EXPECT_NE(text.find("source=mpeg1 size=352x240 frames="), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("kelvra-bench: interrupted by SIG") + name), std::string::npos)
            << text;
        ::unlink(err.c_str());
    }
}

TEST(BenchProgram, HelpAndVersionOnStdout) {
    const BenchRun help = Bench("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"--source", "--compare", "--min-psnr", "--diff", "--stats", "--json", "Exit status"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_TRUE(help.err.empty());
    // The short form must print exactly the same text, so the options need to be looked for only
    // once.
    EXPECT_EQ(Bench("-h").out, help.out);
    const BenchRun version = Bench("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kelvra-bench ", 0), 0u) << version.out;
}

#endif  // KELVRA_BENCH_PROGRAM

}  // namespace
