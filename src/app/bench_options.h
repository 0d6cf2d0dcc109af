// The command line of kelvra-bench.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/frame_source.h"

namespace quon {

inline constexpr const char kBenchUsage[] =
    "usage: kelvra-bench [--source=auto|mpeg1|theora|ffmpeg] [--exact] [--realtime] [--framemd5] "
    "[--y4m=PATH|-] "
    "[--frames=N] FILE";

struct CBenchOptions {
    SourceKind source = kNoSource;  // kNoSource: every source in order
    bool realtime = false;
    bool exact = false;  // the MPEG-1 decoder's exact mode
    bool framemd5 = false;
    bool y4m = false;
    std::string y4mPath;     // "-" for stdout
    int64_t maxFrames = -1;  // -1: all
    std::string file;
};

// Parses the arguments after the program name. False on a usage error, with
// a one-line reason in `error`.
bool ParseBenchOptions(const std::vector<std::string>& args, CBenchOptions* options, std::string* error);

}  // namespace quon
