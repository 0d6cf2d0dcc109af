// kelvra-bench over many files: the order of its lines whatever the jobs,
// the worst status, patterns for per-file outputs, the JSON and JUnit
// reports, the progress line on a terminal only, and bad inputs that leave
// the rest of the run alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bench/bench_many.h"
#include "app/bench/bench_program.h"
#include "support/fixtures.h"

#ifdef KELVRA_BENCH_PROGRAM

namespace {

using kelvra_test::FixtureDir;
using kelvra_test::ShellQuote;
using nlohmann::json;

// One encoder thread: ffmpeg's slices, and with them the pictures that the
// thresholds below hold, would otherwise follow the machine's core count.
std::string Clip(int seconds) {
    // The length goes into the name, so clips of different lengths are different files with
    // different %n stems. At 25 pictures a second, Clip(1) holds 25 pictures and Clip(2) 50, the
    // counts that the tests below expect.
    return kelvra_test::FfmpegFixture("many-" + std::to_string(seconds) + "s.mpg",
                                      "-f lavfi -i testsrc=size=176x144:rate=25 -t " +
                                          std::to_string(seconds) + " -c:v mpeg1video -threads 1 -f mpeg");
}

// An input for a second decoder: its result line says source=theora where the MPEG-1 clips say
// source=mpeg1. One second at 25 pictures a second gives frames=25.
std::string TheoraClip() {
    return kelvra_test::FfmpegFixture("many-1s.ogv",
                                      "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v libtheora -f ogg");
}

// Each test program writes its own copies: tests run at once must not
// replace a file another run has open, or whose inode it holds as an input.
void WriteFixture(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The separation between test programs comes from the paths that NoPicture and NotVideo pass
    // in, which carry the process id; a new caller has to put it into its path too.
    kelvra_test::WriteFileBytes(path, bytes);
}

// A sequence header, then the end: the MPEG-1 source takes it, no picture comes (status 3).
std::string NoPicture() {
    // Every call in one process writes the same bytes to the same path, so a test may call this
    // again to get the name.
    const std::string path = FixtureDir() + "/many-no-picture-" + std::to_string(::getpid()) + ".m1v";
    WriteFixture(path, {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x14, 0xFF, 0xFF, 0xE0, 0xA0, 0x00, 0x00,
                        0x01, 0xB7});
    return path;
}

std::string NotVideo() {
    // The name ends in .mpg like a playable clip, so that the content is what rules the file out.
    // The tests count it as an error (status 1), not as a failed file.
    const std::string path = FixtureDir() + "/many-text-" + std::to_string(::getpid()) + ".mpg";
    const std::string text = "not a video\n";
    WriteFixture(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

// A directory of a test's own that lasts as long as the object. The destructor removes it with all
// that the bench wrote there, also when an ASSERT leaves the test early. The name has to differ
// between objects alive at once in one process: they would share the directory, and the first to
// end would delete it under the other.
class CScratchDir {
public:
    explicit CScratchDir(const std::string& name)
        : path(FixtureDir() + "/many-" + name + "-" + std::to_string(::getpid())) {
        // Process ids come round again, so a directory of this name may be left from a run that
        // was killed; it is emptied before use.
        kelvra_test::RunCommand("rm -rf " + ShellQuote(path) + " && mkdir -p " + ShellQuote(path));
    }
    ~CScratchDir() { kelvra_test::RunCommand("rm -rf " + ShellQuote(path)); }
    // A copy would hold the same path, and its destructor would delete the directory while the
    // first object still uses it.
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    const std::string path;
};

// Each name gets a space before it, the first one too, so the result can follow an option
// directly: "--framemd5" + Words(files). The names are quoted here and must not be quoted again by
// the caller.
std::string Words(const std::vector<std::string>& files) {
    std::string words;
    for (const std::string& f : files) {
        words += ' ';
        words += ShellQuote(f);
    }
    return words;
}

// The per-file lines ("kelvra-bench: file=...") and the summary, with the
// times taken out, so that runs can be compared.
std::vector<std::string> FileLines(const std::string& err) {
    std::vector<std::string> lines;
    // Drops " seconds=N.NNN" (std::regex trips gcc 12's uninitialised-use
    // warning in the sanitizer build).
    const auto untimed = [](std::string line) {
        // The space before the word goes and the one after it stays: "a seconds=1.234 b" becomes
        // "a b". The search goes on from where the text was cut, as the line has become shorter
        // there.
        for (size_t at = line.find(" seconds="); at != std::string::npos; at = line.find(" seconds=", at)) {
            // 9 is the length of " seconds=", so end starts at the first digit.
            size_t end = at + 9;
            while (end < line.size() &&
                   (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.'))
                ++end;
            line.erase(at, end - at);
        }
        return line;
    };
    size_t at = 0;
    while (at < err.size()) {
        // A last line without a newline gives npos: substr then takes the rest, and at moves to
        // the end of the text, which ends the loop.
        const size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at);
        at = end == std::string::npos ? err.size() : end + 1;
        // rfind with position 0 asks whether the line starts with the prefix. The summary that a
        // single file's run prints has neither prefix, so a run of one file gives an empty list.
        if (line.rfind("kelvra-bench: file=", 0) == 0 || line.rfind("kelvra-bench: files=", 0) == 0)
            lines.push_back(untimed(line));
    }
    return lines;
}

// The last argument turns exceptions off: broken or empty JSON gives a discarded value, for which
// is_object() is false. Check that before reading members, so that a bad report fails the test
// with a message.
json ReadJson(const std::string& path) {
    const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(path);
    return json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// ---- many files ----------------------------------------------------------

TEST(BenchManyFiles, LinePerFileInOrderSummaryAndWorstStatus) {
    // The 2 s clip is given before the 1 s one, so lines sorted by name or by length would not
    // pass.
    const std::string one = Clip(1), two = Clip(2), ogv = TheoraClip(), empty = NoPicture();
    const BenchRun good = Bench(Words({two, one, ogv}));
    EXPECT_EQ(good.status, 0) << good.err;
    const std::vector<std::string> lines = FileLines(good.err);
    ASSERT_EQ(lines.size(), 4u) << good.err;
    EXPECT_EQ(lines[0], "kelvra-bench: file=" + two + " source=mpeg1 size=176x144 frames=50 result=pass");
    EXPECT_EQ(lines[1], "kelvra-bench: file=" + one + " source=mpeg1 size=176x144 frames=25 result=pass");
    EXPECT_EQ(lines[2], "kelvra-bench: file=" + ogv + " source=theora size=176x144 frames=25 result=pass");
    EXPECT_EQ(lines[3], "kelvra-bench: files=3 passed=3 failed=0 errors=0");
    // Each file's own summary comes before its line.
    EXPECT_LT(good.err.find("source=mpeg1 size=176x144 frames=50 "), good.err.find("file=" + two));

    // 0 < 4 < 3 < 1, whatever the order of the files.
    struct {
        std::vector<std::string> files;
        std::string options;
        int status;
    } const cases[] = {
        {{one, two}, "--compare=fast --min-psnr=53.5", 4},
        {{empty, one}, "", 3},
        {{one, empty, NotVideo()}, "", 1},
        {{NotVideo(), empty, one}, "", 1},
    };
    // The first case holds two whole clips that miss the threshold, which gives 4. The last two
    // hold the same three files in opposite orders: a status taken from the first or the last file
    // would get one of them wrong.
    for (const auto& c : cases) {
        const BenchRun run = Bench(c.options + Words(c.files));
        EXPECT_EQ(run.status, c.status) << c.options << Words(c.files) << "\n" << run.err;
        // One line per file and the summary: a bad file must not cost the files after it their
        // lines.
        EXPECT_EQ(FileLines(run.err).size(), c.files.size() + 1) << run.err;
    }
}

// One file: the output is that of the bench as it always was.
TEST(BenchManyFiles, OneFileAsBefore) {
    const BenchRun run = Bench(ShellQuote(Clip(1)));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(FileLines(run.err).empty()) << run.err;
    EXPECT_NE(run.err.find("source=mpeg1 size=176x144 frames=25 "), std::string::npos);
}

TEST(BenchManyFiles, RecursiveTakesPlayableFilesSortedAndFailFastStops) {
    // The files are created in another order than the one expected, and one lies a directory
    // deeper. Sorted by path they are a.ogv, b/z.mpg and c.m1v; notes.txt gets no line and is not
    // counted as an error.
    CScratchDir dir("recursive");
    kelvra_test::RunCommand("mkdir -p " + ShellQuote(dir.path + "/b") + " && cp " + ShellQuote(Clip(1)) +
                            " " + ShellQuote(dir.path + "/b/z.mpg") + " && cp " + ShellQuote(TheoraClip()) +
                            " " + ShellQuote(dir.path + "/a.ogv") + " && cp " + ShellQuote(NoPicture()) +
                            " " + ShellQuote(dir.path + "/c.m1v") + " && echo notes > " +
                            ShellQuote(dir.path + "/notes.txt"));
    const BenchRun run = Bench("--recursive " + ShellQuote(dir.path));
    EXPECT_EQ(run.status, 3) << run.err;
    const std::vector<std::string> lines = FileLines(run.err);
    ASSERT_EQ(lines.size(), 4u) << run.err;
    EXPECT_NE(lines[0].find("file=" + dir.path + "/a.ogv "), std::string::npos);
    EXPECT_NE(lines[1].find("file=" + dir.path + "/b/z.mpg "), std::string::npos);
    EXPECT_NE(lines[2].find("file=" + dir.path + "/c.m1v "), std::string::npos);
    EXPECT_NE(lines[2].find("result=fail reason=stream error: No picture could be decoded."),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[3], "kelvra-bench: files=3 passed=2 failed=1 errors=0");

    // The file without a picture stands in the middle: the first clip passes, the second file
    // fails, and the third is counted as not_run without a line of its own. Hence three lines, the
    // last of them the summary.
    const BenchRun fast = Bench("--fail-fast " + Words({Clip(1), NoPicture(), Clip(2)}));
    EXPECT_EQ(fast.status, 3);
    const std::vector<std::string> stopped = FileLines(fast.err);
    ASSERT_EQ(stopped.size(), 3u) << fast.err;
    EXPECT_EQ(stopped[2], "kelvra-bench: files=2 passed=1 failed=1 errors=0 not_run=1");
}

// ---- jobs ------------------------------------------------------------------

// Files that end in another order than given are still reported in the order given.
TEST(BenchJobs, ParallelRunKeepsOrderLinesAndOutputs) {
    // The longest clip comes first, so that with four jobs the shorter ones can end before it. The
    // file without a picture makes the expected status 3 and puts a failure among the lines to be
    // kept in order.
    const std::vector<std::string> files = {Clip(3), Clip(1), TheoraClip(), NoPicture(), Clip(2)};
    const BenchRun serial = Bench("--framemd5" + Words(files));
    const BenchRun parallel = Bench("-j 4 --framemd5" + Words(files));
    const BenchRun perCore = Bench("--jobs=0 --framemd5" + Words(files));
    EXPECT_EQ(serial.status, 3);
    EXPECT_EQ(parallel.status, 3);
    EXPECT_EQ(perCore.status, 3);
    EXPECT_EQ(FileLines(parallel.err), FileLines(serial.err));
    EXPECT_EQ(FileLines(perCore.err), FileLines(serial.err));
    EXPECT_EQ(parallel.out, serial.out);
    // Each file's framemd5 lines, as it alone writes them, one after the other.
    std::string alone;
    // The parallel output was found equal to the serial one above, so this comparison holds for
    // both.
    for (const std::string& f : files)
        alone += Bench("--framemd5 " + ShellQuote(f)).out;
    EXPECT_EQ(serial.out, alone);
}

TEST(BenchJobs, EachFileTakesTheSeekOptions) {
    // The options of a file's own run are rebuilt from the parsed ones: a
    // start or a seek check must reach every file, not only a lone one.
    const std::vector<std::string> files = {Clip(2), Clip(1)};
    // Everything but the seek check's times, which are measured.
    const auto untimed = [](const std::string& text) {
        // Splits the text at spaces and newlines and leaves out each word that contains "ms=". The
        // separators are kept, so a dropped word leaves two spaces side by side on both sides of
        // the comparison, and the lines stay apart.
        std::string kept;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find_first_of(" \n", at);
            const std::string word = text.substr(at, end - at);
            if (word.find("ms=") == std::string::npos)
                kept += word;
            if (end == std::string::npos)
                break;
            kept += text[end];
            at = end + 1;
        }
        return kept;
    };
    // Both clips are long enough for each start: frame 7 with three frames ends at frame 9, and
    // 0.52 s at 25 pictures a second is frame 13, of the 25 that the shorter clip has. The seed is
    // fixed because the joint run and the lone ones must make the same seeks for their outputs to
    // match.
    for (const char* options : {"--framemd5 --start-frame=7 --frames=3", "--framemd5 --start=0.52",
                                "--seek-check=3 --seek-seed=5"}) {
        const BenchRun many = Bench(options + Words(files));
        std::string alone;
        for (const std::string& f : files)
            alone += Bench(options + Words({f})).out;
        EXPECT_EQ(many.status, 0) << options;
        EXPECT_EQ(untimed(many.out), untimed(alone)) << options;
    }
}

TEST(BenchJobs, TimeoutStopsOneFileAndTheOthersGoOn) {
    // In real time the 3 s clip takes 3 s.
    const BenchRun run = Bench("-j 2 --realtime --timeout=0.5" + Words({Clip(3), Clip(1)}));
    // In real time the 1 s clip also outlasts the 0.5 s limit, so both files time out, and a
    // timeout counts as status 3. Each still gets its line.
    EXPECT_EQ(run.status, 3) << run.err;
    const std::vector<std::string> lines = FileLines(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_NE(lines[0].find("result=timeout reason=did not end within 0.5 s"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("result=timeout"), std::string::npos) << lines[1];
    // Less than the 3 s that the longer clip would take to play, so the run was really stopped and
    // not just reported as late.
    EXPECT_LT(run.seconds, 2.5);

    // A limit that is not reached changes nothing: both files pass.
    const BenchRun enough = Bench("--timeout=60" + Words({Clip(1), Clip(2)}));
    EXPECT_EQ(enough.status, 0) << enough.err;
}

// ---- patterns ---------------------------------------------------------------

TEST(BenchPatterns, PerFileOutputsAndRefusedNames) {
    CScratchDir dir("patterns");
    const std::string one = Clip(1), two = Clip(2);
    // %i is the file's place in the list, from 1, and %n its name without directory and extension,
    // so the first output is 1-many-1s.y4m.
    const BenchRun run = Bench("--y4m=" + ShellQuote(dir.path + "/%i-%n.y4m") +
                               " --json=" + ShellQuote(dir.path + "/%n.json") + Words({one, two}));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [index, file] : {std::pair{1, one}, std::pair{2, two}}) {
        // From behind the last slash up to the last dot: the length is the dot's position less the
        // slash's, less one for the slash itself.
        const std::string stem = file.substr(file.rfind('/') + 1, file.rfind('.') - file.rfind('/') - 1);
        const std::vector<uint8_t> y4m =
            kelvra_test::ReadFileBytes(dir.path + "/" + std::to_string(index) + "-" + stem + ".y4m");
        // "YUV4MPEG2 " is 10 characters long; the minimum keeps the range inside a file that came
        // out shorter, which then fails the comparison.
        EXPECT_EQ(std::string(y4m.begin(), y4m.begin() + std::min<size_t>(y4m.size(), 10)), "YUV4MPEG2 ");
        // With a pattern, --json writes one report per file with "file" at its top level; a report
        // for the whole run has a "files" array instead.
        EXPECT_EQ(ReadJson(dir.path + "/" + stem + ".json")["file"], file);
    }
    // Only the last extension goes, so clip.x.mpg gives clip.x, and the directory a/b is dropped.
    // %i becomes 7 and %% a single percent sign.
    EXPECT_EQ(quon::ExpandOutputPattern("o/%n-%i-100%%.y4m", "a/b/clip.x.mpg", 7), "o/clip.x-7-100%.y4m");

    struct {
        std::string args;
        std::string message;
    } const cases[] = {
        {"--y4m=" + ShellQuote(dir.path + "/all.y4m") + Words({one, two}),
         "--y4m with several files needs a pattern"},
        {"--y4m=-" + Words({one, two}), "--y4m with several files needs a pattern"},
        {"--compare=fast --diff=" + ShellQuote(dir.path + "/d.png") + Words({one, two}),
         "--diff with several files needs a pattern"},
        // Two files of one name in two directories.
        {"--y4m=" + ShellQuote(dir.path + "/%n.y4m") +
             Words({one, dir.path + "/../" + one.substr(one.rfind('/') + 1)}),
         "would write it"},
        {"--y4m=" + ShellQuote(FixtureDir() + "/%n.mpg") + Words({one, two}), "Output same as Input"},
        {"--junit=" + ShellQuote(two) + Words({one, two}), "Output same as Input"},
    };
    // All of these are refused with status 2 before any file has a line. In the case of equal
    // names, the second path goes into the scratch directory and back up, so the two inputs are
    // spelled differently but both expand %n to many-1s. The two last cases aim an output at an
    // input.
    for (const auto& c : cases) {
        const BenchRun refused = Bench(c.args);
        EXPECT_EQ(refused.status, 2) << c.args << "\n" << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << c.args << "\n" << refused.err;
        EXPECT_TRUE(FileLines(refused.err).empty()) << refused.err;
    }
    // This clip was named as an output above. That it still has its content shows that the refusal
    // came before the output was opened for writing.
    EXPECT_GT(kelvra_test::ReadFileBytes(two).size(), 1000u);
}

// ---- reports ----------------------------------------------------------------

std::string JunitSchema() {
    return std::string(KELVRA_SOURCE_DIR) + "/tests/app/bench/junit.xsd";
}

TEST(BenchReports, JsonAndJunitHoldEveryFileWithItsReason) {
    // The directory is itself the last input, given without --recursive, and missing.mpg is never
    // created in it. The list thus holds two clips that miss the threshold, one file without a
    // picture and three inputs that cannot be played.
    CScratchDir dir("reports");
    const std::string missing = dir.path + "/missing.mpg";
    const std::vector<std::string> files = {Clip(1), Clip(2), NoPicture(), NotVideo(), missing, dir.path};
    const std::string reports =
        " --json=" + ShellQuote(dir.path + "/run.json") + " --junit=" + ShellQuote(dir.path + "/run.xml");
    // Frame 6 of the fast decode is the first below 53.5 dB, in both clips.
    const BenchRun run = Bench("--compare=fast --min-psnr=53.5" + reports + Words(files));
    // The three errors (1) outrank the failed comparisons (4) and the file without a picture (3).
    EXPECT_EQ(run.status, 1) << run.err;
    const json doc = ReadJson(dir.path + "/run.json");
    ASSERT_TRUE(doc.is_object()) << run.err;
    ASSERT_EQ(doc["files"].size(), files.size());
    // The reasons are compared as prefixes, since some go on with text that is not fixed here,
    // such as the measured value after "53.5 dB (". The order is that of files.
    const struct {
        const char* result;
        std::string reason;
    } expected[] = {
        {"fail", "frame 6 below 53.5 dB ("},
        {"fail", "frame 6 below 53.5 dB ("},
        {"fail", "stream error: No picture could be decoded."},
        {"error", NotVideo() + ": no source accepts this file"},
        {"error", "cannot open " + missing + ": No such file or directory"},
        {"error", dir.path + ": a directory (--recursive takes the files in it)"},
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const json& entry = doc["files"][i];
        EXPECT_EQ(entry["file"], files[i]);
        // Counted from 1, as %i is in output patterns.
        EXPECT_EQ(entry["index"], i + 1);
        EXPECT_EQ(entry["result"], expected[i].result) << entry.dump();
        EXPECT_EQ(entry["reason"].get<std::string>().rfind(expected[i].reason, 0), 0u) << entry.dump();
    }
    EXPECT_EQ(doc["files"][0]["compare"]["first_below"], 6);
    // The whole object is compared, so a member added to the summary has to be added here. The
    // time is measured and therefore compared with itself; the counts add up, 0 + 3 + 3 = 6.
    EXPECT_EQ(doc["summary"], (json{{"files", 6},
                                    {"passed", 0},
                                    {"failed", 3},
                                    {"errors", 3},
                                    {"not_run", 0},
                                    {"seconds", doc["summary"]["seconds"]},
                                    {"exit_status", 1}}));

    const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(dir.path + "/run.xml");
    const std::string xml(bytes.begin(), bytes.end());
    EXPECT_NE(xml.find("tests=\"6\" failures=\"3\" errors=\"3\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"frame 6 below 53.5 dB ("), std::string::npos) << xml;
    EXPECT_NE(
        xml.find("<failure message=\"stream error: No picture could be decoded.\" type=\"stream-error\">"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<error message=\"cannot open " + missing), std::string::npos) << xml;
    // The schema check comes last because GTEST_SKIP leaves the test: without xmllint, the checks
    // above have still been made.
    if (kelvra_test::RunCommand("command -v xmllint >/dev/null").exitCode != 0)
        GTEST_SKIP() << "xmllint (libxml2-utils, which install-deps.sh installs) is missing";
    const kelvra_test::CommandResult check =
        kelvra_test::RunCommand("xmllint --noout --schema " + ShellQuote(JunitSchema()) + " " +
                                ShellQuote(dir.path + "/run.xml") + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output << xml;
}

TEST(BenchReports, XmlTextEscapesAndReplacesWhatXmlCannotHold) {
    // The control character 0x01 may not stand in XML, and 0xff is never part of UTF-8, so each
    // becomes one question mark. The pair 0xc3 0xa9 is a valid UTF-8 character and stays. The
    // space after \xff in the literal is needed: the d would otherwise be read as another hex
    // digit.
    EXPECT_EQ(quon::XmlText("a<b>&\"c\" \x01\xff d\xc3\xa9"), "a&lt;b&gt;&amp;&quot;c&quot; ?? d\xc3\xa9");
}

// ---- progress ---------------------------------------------------------------

// stderr as a terminal, through `script`; what it shows is returned.
std::string InTerminal(const std::string& args) {
    // The redirection is inside the command that script runs, so the bench's stdout is thrown away
    // and what script returns is its stderr. The command is quoted as a whole once more because it
    // passes through a second shell.
    const std::string command = ShellQuote(KELVRA_BENCH_PROGRAM) + " " + args + " >/dev/null";
    return kelvra_test::RunCommand("script -qec " + ShellQuote(command) + " /dev/null").output;
}

TEST(BenchProgress, LineOnATerminalOnlyAndNotWithQuiet) {
    if (kelvra_test::RunCommand("command -v script >/dev/null").exitCode != 0)
        GTEST_SKIP() << "script (bsdutils) is missing";
    const std::string one = Clip(1);
    struct {
        std::string args;
        std::string label;
    } const cases[] = {
        {"--realtime" + Words({one, one}), "\rfile 1 of 2 " + one + ": frame "},
        {"-j 2 --realtime" + Words({one, one}), "\r0 of 2 files done, 2 running: frame "},
        {"--realtime " + ShellQuote(one), "\r" + one + ": frame "},
    };
    // The clips play in real time so that each run lasts long enough to show progress. Files run
    // one at a time are named with their place, two at once are given as counts, and a lone file
    // has its name without a place.
    for (const auto& c : cases) {
        const std::string shown = InTerminal(c.args);
        EXPECT_NE(shown.find(c.label), std::string::npos) << c.args << "\n" << shown;
        EXPECT_NE(shown.find(" pictures/s, elapsed 0:00"), std::string::npos) << shown;
        // Cleared before the next line.
        EXPECT_NE(shown.find("\r\033[K"), std::string::npos) << shown;
        // The same run in the same terminal, so --quiet alone accounts for the missing line.
        EXPECT_EQ(InTerminal("--quiet " + c.args).find("pictures/s"), std::string::npos);
        // Here stderr is captured and not a terminal. The carriage return is looked for as well,
        // since it would spoil a log even without the rate.
        const BenchRun intoFile = Bench(c.args);
        EXPECT_EQ(intoFile.err.find("pictures/s"), std::string::npos) << intoFile.err;
        EXPECT_EQ(intoFile.err.find('\r'), std::string::npos);
    }
}

// ---- bad input --------------------------------------------------------------

// Each on its own line; the good files around them decode as alone.
TEST(BenchBadInput, EachReportedAndTheRunGoesOn) {
    CScratchDir dir("bad");
    const std::string one = Clip(1);
    // The good clip stands once behind a missing file and once at the end, behind every bad one,
    // so both places show that a bad input leaves its neighbours alone.
    const std::vector<std::string> files = {
        dir.path + "/missing.mpg", one, dir.path, NotVideo(), NoPicture(), one};
    const BenchRun run = Bench("-j 3" + Words(files));
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = FileLines(run.err);
    ASSERT_EQ(lines.size(), files.size() + 1) << run.err;
    // In the order of files: the missing file, the directory and the text are errors, while the
    // stream without a picture was opened and counts as failed.
    const char* const results[] = {"result=error", "result=pass", "result=error",
                                   "result=error", "result=fail", "result=pass"};
    for (size_t i = 0; i < files.size(); ++i) {
        // The space after the name matters: the directory's path is the beginning of the path of
        // missing.mpg, and without the space the wrong line could match.
        EXPECT_EQ(lines[i].rfind("kelvra-bench: file=" + files[i] + " ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(results[i]), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[1], "kelvra-bench: file=" + one + " source=mpeg1 size=176x144 frames=25 result=pass");
    EXPECT_EQ(lines.back(), "kelvra-bench: files=6 passed=2 failed=1 errors=3");
}

}  // namespace

#endif  // KELVRA_BENCH_PROGRAM
