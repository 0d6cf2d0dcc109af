// kelvra-bench's work: open a file, pick a source, decode it unpaced or in
// real time, write the requested outputs and the summary line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/bench/bench_options.h"
#include "app/bench/bench_stats.h"

namespace quon {

enum BenchStatus : int {
    kBenchDecoded = 0,      // decoded to its end (or to --frames)
    kBenchRefused = 1,      // cannot be opened, or no source accepts it
    kBenchWriteError = 1,   // an output cannot be opened or written
    kBenchUsageError = 2,   // usage error
    kBenchStreamError = 3,  // a stream error ended decoding early, or no picture came
    kBenchBelowPsnr = 4,    // --compare: a frame fell below --min-psnr, or the frame counts differ
    // Ended by a signal: 128 + its number (130 SIGINT, 143 SIGTERM).
    kBenchBrokenPipe = 141,  // the reader of an output went away; BenchMain ends by SIGPIPE
};

// One frame pair of --compare.
struct CCompareFrame {
    uint64_t index = 0;
    uint8_t pictureType = 0;  // of the first side
    int64_t time = 0;         // 100 ns units, first side
    int64_t timeWith = 0;     // second side
    bool timeDiffers = false;
    double psnr[3] = {};  // Y, U, V; +infinity when equal
    int maxDifference = 0;
};

struct CCompareSummary {
    std::string with;        // "ffmpeg", "standard", "fast" or the .y4m path
    uint64_t frames = 0;     // pairs compared
    uint64_t count = 0;      // frames of the first side
    uint64_t withCount = 0;  // frames of the second side
    double meanY = 0;        // PSNR of the mean Y squared error over all pairs
    double worstY = 0;
    int64_t worstFrame = -1;
    uint64_t differ = 0;  // pairs not equal in every sample
    int64_t firstDiffer = -1;
    bool haveThreshold = false;  // --min-psnr: threshold, below and firstBelow hold
    double threshold = 0;
    int64_t firstBelow = -1;
    uint64_t below = 0;
    uint64_t timeMismatches = 0;
    int maxDifference = 0;
    std::string diffPath;  // written, or empty
};

struct CBenchResult {
    SourceKind source = kNoSource;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frames = 0;
    double seconds = 0;
    bool streamError = false;
    std::string message;
    bool started = false;  // both the file and the outputs were opened: a summary follows
    bool writeFailed = false;
    std::string error;  // why the exit status is not 0 (without the program's name), or empty
    // The decode thread's timing line and its figures.
    std::string timingLine;
    uint32_t elapsedMilliseconds = 0;
    int64_t decodeMilliseconds = -1;  // -1: the source does not measure it
    std::vector<CTypeStats> stats;
    bool compared = false;
    std::vector<CCompareFrame> compareFrames;
    CCompareSummary compare;
    // 100 ns units, as the source knew it once the file had opened; -1 unknown.
    int64_t duration = -1;
    // --start: where the seek went and how long it took.
    bool sought = false;
    CSeekResult seek;
    double seekMilliseconds = 0;
    int signal = 0;  // the signal that ended the run, or 0
    int status = kBenchDecoded;
};

// Frame outputs go to `out` (or the --y4m file); messages to `err`. `result`
// (may be null) receives what the JSON holds. No output is opened before a
// source has accepted the file, and none that is a file the run reads.
int RunBench(const CBenchOptions& options, std::FILE* out, std::FILE* err, CBenchResult* result = nullptr);

// The whole program: parses argv, then RunBench on stdout and stderr.
int BenchMain(int argc, char** argv);

// Ends the run in progress as a stop does and makes it report `signal`
// (async-signal-safe: the handlers of BenchMain call it).
void InterruptBench(int signal);
// The signal InterruptBench was given, or 0.
int BenchInterruptSignal();

// The --json object.
std::string BenchJson(const CBenchOptions& options, const CBenchResult& result);

}  // namespace quon
