// The command line of kelvra-bench.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/frame_source.h"

namespace quon {

inline constexpr const char kBenchUsage[] =
    "usage: kelvra-bench [--source=auto|mpeg1|theora|ffmpeg] [--fast|--exact] [--threads=N] [--realtime] "
    "[--framemd5] "
    "[--y4m=PATH|-] "
    "[--frames=N] [--stats] [--compare=ffmpeg|standard|exact|fast|FILE.y4m [--min-psnr=DB] [--diff=PNG]] "
    "[--json=PATH|-] [--start=TIME|--start-frame=N] [--seek-check[=K] [--seek-seed=S]] "
    "[--jobs=N] [--timeout=SECONDS] [--junit=PATH] [--recursive] [--fail-fast] [--quiet] "
    "FILE...";

// What the second decode of --compare is.
enum CompareWith : int32_t {
    kCompareNone = 0,
    kCompareFFmpeg,    // the FFmpeg source
    kCompareStandard,  // the same source, the standard decode ("standard" or "exact")
    kCompareFast,      // the same source, the fast design
    kCompareY4m,       // pictures read from a YUV4MPEG2 file
};

struct CBenchOptions {
    SourceKind source = kNoSource;  // kNoSource: every source in order
    bool realtime = false;
    DecodeMode decodeMode = DecodeMode::kStandard;  // the MPEG-1 decoder's (--fast, --exact)
    uint32_t threads = 0;                           // the MPEG-1 decoder's threads; 0 one per usable core
    bool framemd5 = false;
    bool y4m = false;
    std::string y4mPath;     // "-" for stdout
    int64_t maxFrames = -1;  // -1: all
    bool stats = false;
    CompareWith compare = kCompareNone;
    std::string compareY4m;
    bool haveMinPsnr = false;
    double minPsnr = 0;
    std::string diffPath;  // empty: no difference picture
    std::string jsonPath;  // empty: no JSON; "-" for stdout
    // --start, --start-frame: decode from that picture on.
    bool haveStart = false;
    CSeekTarget start;
    // --seek-check=K: K targets (0: no check), chosen with the seed.
    int64_t seekCheck = 0;
    uint64_t seekSeed = 1;
    std::string file;  // the one file of a run; files[0]
    // Several files: each run with the options above, in a process of its own.
    std::vector<std::string> files;
    bool recursive = false;  // a directory gives the files in it that a source could play
    bool failFast = false;   // no file started after the first that does not pass
    int jobs = 1;            // files at once; 0: one per core
    double timeout = 0;      // seconds a file may take; 0: no limit
    std::string junitPath;   // empty: no JUnit report
    bool quiet = false;      // no progress line
    int reportFd = -1;       // a run of many files reads this file's progress and JSON from it
    bool help = false;       // the usage was asked for: print BenchHelp(), nothing else
    bool version = false;
};

// Parses the arguments after the program name. False on a usage error, with
// a one-line reason in `error`.
bool ParseBenchOptions(const std::vector<std::string>& args, CBenchOptions* options, std::string* error);

// True when the run is over several files (or reports on them as such).
bool IsManyFileRun(const CBenchOptions& options);

// The arguments that run `file` alone with the per-file options of `options`
// (patterns already expanded into the paths given).
std::vector<std::string> SingleFileArgs(const CBenchOptions& options, const std::string& file,
                                        const std::string& y4mPath, const std::string& jsonPath,
                                        const std::string& diffPath);

// The full help text, for --help.
std::string BenchHelp();

}  // namespace quon
