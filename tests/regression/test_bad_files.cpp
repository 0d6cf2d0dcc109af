// Damaged and hostile files through kelvra-bench: every one must end with
// status 0 (decoded to its end), 1 (refused) or 3 (stream error), within a
// bounded time and without a sanitizer report. The inputs are the usual bad
// files (empty, random, cut, corrupted), the inputs the fuzzers once failed
// on (tests/regression/inputs) and the fuzz seeds (cut-off streams).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using kelvra_test::FfmpegFixture;
using kelvra_test::FixtureDir;
using kelvra_test::MakeFixture;
using kelvra_test::ReadFileBytes;
using kelvra_test::RunCommand;
using kelvra_test::WriteFileBytes;

namespace fs = std::filesystem;

// Far above any honest run of these small files, even under the sanitizers;
// only a hang reaches it.
constexpr int kTimeLimitSeconds = 120;

using kelvra_test::ShellQuote;

std::string MpegBase() {
    return FfmpegFixture("bad-base.mpg",
                         "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=sample_rate=32000 -t 2 "
                         "-c:v mpeg1video -bf 2 -g 12 -c:a mp2 -b:a 64k -f mpeg");
}

std::string TheoraBase() {
    return FfmpegFixture("bad-base.ogv",
                         "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=sample_rate=16000 -t 2 "
                         "-c:v libtheora -g 12 -c:a libvorbis -f ogg");
}

// Writes `bytes` as fixture `name` once per build tree.
std::string BytesFixture(const std::string& name, const std::function<std::vector<uint8_t>()>& make) {
    std::string path = FixtureDir() + "/" + name;
    if (!fs::exists(path)) {
        // Test cases run as parallel processes: each writes its own copy.
        std::string temp = path + ".tmp." + std::to_string(::getpid());
        WriteFileBytes(temp, make());
        fs::rename(temp, path);
    }
    return path;
}

std::string CutFixture(const std::string& name, const std::string& base, const std::string& bytes) {
    return MakeFixture(name, "head -c " + bytes + " " + ShellQuote(base) + " >\"$OUT\"");
}

std::string HalfFixture(const std::string& name, const std::string& base) {
    return CutFixture(name, base, std::to_string(fs::file_size(base) / 2));
}

// Flips bits of every `step`-th byte after the first `from` bytes, so that
// the headers survive and the damage meets packets, slices and pages.
std::string CorruptFixture(const std::string& name, const std::string& base, size_t from, size_t step) {
    return BytesFixture(name, [&] {
        std::vector<uint8_t> bytes = ReadFileBytes(base);
        for (size_t i = from; i < bytes.size(); i += step)
            bytes[i] ^= 0x5A;
        return bytes;
    });
}

// A run of zero bytes over the middle of the file, as a failed disk sector leaves it.
std::string ZeroedFixture(const std::string& name, const std::string& base) {
    return BytesFixture(name, [&] {
        std::vector<uint8_t> bytes = ReadFileBytes(base);
        size_t middle = bytes.size() / 2;
        std::fill(bytes.begin() + middle, bytes.begin() + std::min(bytes.size(), middle + 4096), 0);
        return bytes;
    });
}

struct BadFile {
    std::string name;
    std::function<std::string()> path;  // makes the file when needed
};

void PrintTo(const BadFile& file, std::ostream* out) {
    *out << file.name;
}

std::string SafeName(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

std::vector<BadFile> MadeFiles() {
    return {
        {"Empty", [] { return MakeFixture("bad-empty.bin", ": >\"$OUT\""); }},
        {"RandomBytes64KiB",
         [] {
             return BytesFixture("bad-random.bin", [] {
                 std::mt19937 random(20261218);
                 std::vector<uint8_t> bytes(64 * 1024);
                 for (uint8_t& b : bytes)
                     b = static_cast<uint8_t>(random());
                 return bytes;
             });
         }},
        {"MpegCutInHalf", [] { return HalfFixture("bad-mpeg-half.mpg", MpegBase()); }},
        {"MpegCutAfter1000Bytes", [] { return CutFixture("bad-mpeg-1000.mpg", MpegBase(), "1000"); }},
        {"MpegCorruptedPastHeaders",
         [] { return CorruptFixture("bad-mpeg-corrupt.mpg", MpegBase(), 2048, 211); }},
        {"MpegZeroedSector", [] { return ZeroedFixture("bad-mpeg-zeroed.mpg", MpegBase()); }},
        {"TheoraCutInHalf", [] { return HalfFixture("bad-theora-half.ogv", TheoraBase()); }},
        {"TheoraCutInHeaders", [] { return CutFixture("bad-theora-1000.ogv", TheoraBase(), "1000"); }},
        {"TheoraCorruptedPastHeaders",
         // Each flipped byte costs its page (the checksum fails), so they are
         // sparse: the decoder meets gaps between intact pages.
         [] { return CorruptFixture("bad-theora-corrupt2.ogv", TheoraBase(), 16384, 9973); }},
        {"TheoraZeroedSector", [] { return ZeroedFixture("bad-theora-zeroed.ogv", TheoraBase()); }},
    };
}

std::vector<BadFile> CommittedFiles() {
    std::vector<BadFile> files;
    const std::string root = KELVRA_SOURCE_DIR;
    for (const char* dir :
         {"/tests/regression/inputs", "/fuzz/corpus/fuzz_mpeg", "/fuzz/corpus/fuzz_theora"}) {
        if (!fs::is_directory(root + dir))
            continue;
        std::vector<std::string> paths;
        for (const auto& entry : fs::directory_iterator(root + dir))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
                entry.path().extension() != ".md")
                paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        for (const std::string& path : paths) {
            std::string name =
                fs::path(path).parent_path().filename().string() + "_" + fs::path(path).filename().string();
            files.push_back({SafeName(name), [path] { return path; }});
        }
    }
    return files;
}

class BadFileThroughBench : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileThroughBench, EndsCleanly) {
#ifndef KELVRA_BENCH_PROGRAM
    GTEST_SKIP() << "kelvra-bench is not built";
#else
    std::string path = GetParam().path();
    ASSERT_TRUE(fs::exists(path)) << path;
    std::string errors = FixtureDir() + "/bench-stderr-" + SafeName(GetParam().name) + ".txt";
    // Sanitizers exit with status 1 by default, which a refusal also uses:
    // give them statuses of their own, and look for their reports as well.
    std::string command =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:exitcode=86\" UBSAN_OPTIONS=\"${UBSAN_OPTIONS:-}:exitcode=87\" "
        "timeout -k 5 " +
        std::to_string(kTimeLimitSeconds) + " " + ShellQuote(KELVRA_BENCH_PROGRAM) + " --framemd5 " +
        ShellQuote(path) + " >/dev/null 2>" + ShellQuote(errors);
    int status = RunCommand(command).exitCode;
    std::vector<uint8_t> raw = ReadFileBytes(errors);
    std::string stderrText(raw.begin(), raw.end());

    EXPECT_NE(status, 124) << "kelvra-bench did not end within " << kTimeLimitSeconds << " s on " << path;
    EXPECT_TRUE(status == 0 || status == 1 || status == 3)
        << "exit status " << status << " on " << path << "\n"
        << stderrText;
    EXPECT_EQ(stderrText.find("Sanitizer"), std::string::npos) << stderrText;
    EXPECT_EQ(stderrText.find("runtime error:"), std::string::npos) << stderrText;
#endif
}

std::string NameOf(const ::testing::TestParamInfo<BadFile>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Made, BadFileThroughBench, ::testing::ValuesIn(MadeFiles()), NameOf);
INSTANTIATE_TEST_SUITE_P(Committed, BadFileThroughBench, ::testing::ValuesIn(CommittedFiles()), NameOf);

}  // namespace
