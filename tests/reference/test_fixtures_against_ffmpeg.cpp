// Every MPEG-1 fixture that the rest of the suite made, through kelvra-bench
// with no mode option (the standard decode) against Debian's ffmpeg: the same
// pictures, hash for hash in order, and as many of them. CTest runs this
// after every other test (tests/CMakeLists.txt), so that the fixture folder
// holds what they made. Streams that ffmpeg itself reports damaged are left
// out: the two decoders may conceal damage differently.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace {

using kelvra_test::RunCommand;
using kelvra_test::ShellQuote;

// The suite makes about sixty; far fewer means it has not run.
constexpr size_t kFewestFixtures = 20;

struct FrameLine {
    std::string times;  // stream, dts, pts, duration and size columns
    std::string md5;
};

std::vector<FrameLine> FrameLines(const std::string& framemd5) {
    std::vector<FrameLine> lines;
    std::istringstream in(framemd5);
    for (std::string line; std::getline(in, line);) {
        const size_t comma = line.rfind(',');
        if (line.empty() || line[0] == '#' || comma == std::string::npos)
            continue;
        const size_t md5 = line.find_first_not_of(' ', comma + 1);
        lines.push_back({line.substr(0, comma), md5 == std::string::npos ? "" : line.substr(md5)});
    }
    return lines;
}

std::vector<std::string> FixtureFiles() {
    std::vector<std::string> files;
    const std::string dir = kelvra_test::FixtureDir();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return files;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        // Half-made fixtures and scratch files of other tests.
        if (name.rfind("tmp", 0) == 0 || name.find(".tmp.") != std::string::npos)
            continue;
        struct stat info {};
        if (::stat((dir + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // A sparse file (the long-gap fixture: gigabytes of holes between two
        // packs) is a test of reading through holes, which both decoders would
        // spend minutes on here.
        const bool sparse = info.st_size > (off_t{1} << 20) && info.st_blocks * 512 < info.st_size / 2;
        if (!sparse)
            files.push_back(dir + "/" + name);
    }
    ::closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

bool IsMpeg1Video(const std::string& path) {
    const auto run =
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
                   ShellQuote(path) + " 2>/dev/null");
    return run.exitCode == 0 && run.output.rfind("mpeg1video", 0) == 0;
}

struct Comparison {
    std::string path;
    bool checked = false;  // an MPEG-1 stream that ffmpeg decodes without a complaint
    int status = 0;        // kelvra-bench's
    std::vector<FrameLine> ours, reference;
};

Comparison Compare(const std::string& path, size_t index) {
    Comparison c;
    c.path = path;
    if (!IsMpeg1Video(path))
        return c;
    const std::string messages = kelvra_test::FixtureDir() + "/ffmpeg-messages-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(index);
    const auto reference = RunCommand("ffmpeg -nostdin -loglevel error -i " + ShellQuote(path) +
                                      " -map 0:v:0 -f framemd5 -pix_fmt yuv420p - 2>" + ShellQuote(messages));
    const std::vector<uint8_t> said = kelvra_test::ReadFileBytes(messages);
    ::unlink(messages.c_str());
    if (reference.exitCode != 0 || !said.empty())
        return c;  // damaged on purpose
    c.checked = true;
#ifdef KELVRA_BENCH_PROGRAM
    const auto ours = RunCommand(ShellQuote(KELVRA_BENCH_PROGRAM) + " --framemd5 --source=mpeg1 " +
                                 ShellQuote(path) + " 2>/dev/null");
    c.status = ours.exitCode;
    c.ours = FrameLines(ours.output);
#endif
    c.reference = FrameLines(reference.output);
    return c;
}

TEST(FixturesAgainstFfmpeg, StandardDecodeGivesFfmpegsFramemd5HashForHash) {
#ifndef KELVRA_BENCH_PROGRAM
    GTEST_SKIP() << "kelvra-bench is not built";
#else
    const std::vector<std::string> files = FixtureFiles();
    std::vector<Comparison> results(files.size());
    // A few at a time: each is three short processes.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < files.size();)
                results[i] = Compare(files[i], i);
        });
    for (std::thread& worker : workers)
        worker.join();

    size_t checked = 0, timesAgree = 0;
    for (const Comparison& c : results) {
        if (!c.checked)
            continue;
        SCOPED_TRACE(c.path);
        ++checked;
        const std::vector<FrameLine>&a = c.ours, &b = c.reference;
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(a.size(), b.size()) << "pictures";
        size_t first = 0;
        while (first < std::min(a.size(), b.size()) && a[first].md5 == b[first].md5)
            ++first;
        EXPECT_EQ(first, std::min(a.size(), b.size())) << "the hashes part at picture " << first;
        bool sameTimes = a.size() == b.size();
        for (size_t k = 0; sameTimes && k < a.size(); ++k)
            sameTimes = a[k].times == b[k].times;
        timesAgree += sameTimes ? 1 : 0;
        std::printf("%-40s %4zu pictures, %s\n", c.path.substr(c.path.rfind('/') + 1).c_str(), a.size(),
                    sameTimes ? "time columns agree" : "time columns differ");
    }
    std::printf("%zu MPEG-1 fixtures, %zu with the same time columns\n", checked, timesAgree);
    EXPECT_GE(checked, kFewestFixtures) << "the rest of the suite makes the fixtures: run it first";
#endif
}

}  // namespace
