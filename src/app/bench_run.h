// kelvra-bench's work: open a file, pick a source, decode it unpaced or in
// real time, write the requested outputs and the summary line.
#pragma once

#include <cstdio>

#include "app/bench_options.h"

namespace quon {

enum BenchStatus : int {
    kBenchDecoded = 0,      // decoded to its end (or to --frames)
    kBenchRefused = 1,      // cannot be opened, or no source accepts it
    kBenchUsageError = 2,   // usage error
    kBenchStreamError = 3,  // a stream error ended decoding early
};

// Frame outputs go to `out` (or the --y4m file); messages to `err`.
int RunBench(const CBenchOptions& options, std::FILE* out, std::FILE* err);

// The whole program: parses argv, then RunBench on stdout and stderr.
int BenchMain(int argc, char** argv);

}  // namespace quon
