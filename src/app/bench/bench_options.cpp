/*
 * Converts between command-line text and CBenchOptions in both directions. CLI11 parses into a
 * CBenchCommandLine, which binds some options straight to the caller's CBenchOptions and keeps
 * others as text; ParseBenchOptions then converts that text, checks each value, checks the
 * combinations, and publishes the result only on success. For a run over several files,
 * SingleFileArgs turns the parsed options back into arguments for one file, so whatever it writes
 * must be accepted by the parser here. IsManyFileRun tells the two kinds of run apart.
 */
#include "app/bench/bench_options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "app/bench/bench_seek.h"
#include "app/decode_mode_flags.h"

namespace quon {

namespace {

constexpr const char kDescription[] =
    "kelvra-bench decodes FILE through kelvra's source selection and decode thread, unpaced (or in real "
    "time), and prints the timing line and a summary on stderr. MPEG-1 video gets the standard decode (the "
    "pictures ISO/IEC 11172-2 defines) unless --fast asks for the fast design.";

constexpr const char kFooter[] =
    "Exit status: 0 decoded to the end; 1 cannot be opened or no source accepts it, or an output\n"
    "cannot be written; 2 usage error, or an output that is the input; 3 a stream error ended decoding\n"
    "early; 4 a compared frame fell below --min-psnr; 130 / 143 interrupted by SIGINT / SIGTERM;\n"
    "ended by SIGPIPE (141) when the reader of an output went away.\n"
    "Several files: each runs alone in a process of its own, with one line as it ends and a summary;\n"
    "the status is the worst of the files' in the order 0 < 4 < 3 (also a timeout) < 1. --y4m, --diff\n"
    "and a per-file --json take a pattern: %n the file's name without its extension, %i its index\n"
    "(from 1), %% a percent sign; --json=PATH without one writes one document for the whole run.\n"
    "A progress line is drawn on stderr when it is a terminal, unless --quiet.";

// The size test comes first because the subtraction in compare is unsigned and would wrap for a
// text shorter than the suffix.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Built afresh for each parse: CLI11 keeps results inside the app.
struct CBenchCommandLine {
    CLI::App app{kDescription, "kelvra-bench"};
    // The string members hold raw text that ParseBenchOptions converts itself, so that it can
    // reject signs, trailing characters and overflow with its own one-line message.
    std::string source = "auto";
    std::string compare;
    std::string y4m;
    std::string frames;
    std::string jobs;
    double minPsnr = 0;
    bool keepGoing = false;
    bool version = false;
    bool fast = false;
    bool exact = false;  // --exact names the default
    std::string start;
    std::string startFrame;
    std::string seekCheck;
    std::string seekSeed;

    // Registers every option. CLI11 keeps references to the variables bound here, both this
    // object's members and those in `o`, so both must stay alive and in place until parsing is
    // over.
    explicit CBenchCommandLine(CBenchOptions* o) {
        app.footer(kFooter);
        // A repeated option keeps its last value, as most programs do.
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // option_defaults() affects only options added after it, so the policy above has to stay
        // ahead of this first add_option.
        app.add_option("--source", source, "auto (every source in order), mpeg1, theora or ffmpeg")
            ->check(CLI::IsMember({"auto", "mpeg1", "theora", "ffmpeg"}))
            ->type_name("KIND");
        AddDecodeModeFlags(app, &exact, &fast);
        AddThreadsOption(app, &o->threads);
        app.add_flag("--realtime", o->realtime, "present frames at their times, as the player does");
        app.add_flag("--framemd5", o->framemd5, "ffmpeg's framemd5 lines on stdout (yuv420p, cropped)");
        app.add_option("--y4m", y4m, "the pictures as YUV4MPEG2 into PATH, - for stdout")
            ->type_name("PATH|-");
        app.add_option("--frames", frames, "stop after N frames")->type_name("N");
        app.add_flag("--stats", o->stats,
                     "per picture type: count, mean coded size, decode time median, 95th percentile and "
                     "maximum in microseconds (decoded on one thread, one picture at a time)");
        app.add_option("--compare", compare,
                       "decode a second time with ffmpeg (the FFmpeg source), standard (or exact) or fast "
                       "(the MPEG-1 decoder's modes), or read FILE.y4m, and compare frame by frame")
            ->type_name("WITH");
        app.add_option("--min-psnr", minPsnr, "exit 4 when a compared frame's Y PSNR is below DB")
            ->type_name("DB");
        app.add_option(
               "--diff", o->diffPath,
               "write the worst compared frame, both pictures and their amplified difference, as a PNG")
            ->type_name("PNG");
        app.add_option("--json", o->jsonPath, "one JSON object with the results into PATH, - for stdout")
            ->type_name("PATH|-");
        app.add_option("--start", start, "decode from the picture shown at TIME (seconds or HH:MM:SS.mmm) on")
            ->type_name("TIME");
        app.add_option("--start-frame", startFrame, "decode from picture N (0 is the first) on")
            ->type_name("N");
        // With expected(0, 1) the value may be left out: a bare --seek-check leaves seekCheck
        // empty, which ParseBenchOptions reads as 20 targets.
        app.add_option("--seek-check", seekCheck,
                       "decode from the start, then seek to K targets (20 by default) over the stream and "
                       "compare each picture with that decode's; exit 4 on any difference")
            ->type_name("K")
            ->expected(0, 1);
        app.add_option("--seek-seed", seekSeed, "the seed that picks --seek-check's targets (1 by default)")
            ->type_name("S");
        app.add_flag("--version", version, "print the version");
        app.add_option("-j,--jobs", jobs, "several files: run up to N at once, 0 one per core (default 1)")
            ->type_name("N");
        app.add_option("--timeout", o->timeout, "several files: stop a file that has not ended in SECONDS")
            ->type_name("SECONDS");
        app.add_option("--junit", o->junitPath, "several files: a JUnit XML report into PATH")
            ->type_name("PATH");
        app.add_flag("--recursive", o->recursive,
                     "a directory stands for the files under it that a source could play, sorted");
        // The option pointer is kept so that --keep-going can exclude it; giving both is then a
        // parse error raised by CLI11.
        CLI::Option* failFast =
            app.add_flag("--fail-fast", o->failFast, "start no file after the first that does not pass");
        app.add_flag("--keep-going", keepGoing, "run every file whatever the others gave (the default)")
            ->excludes(failFast);
        app.add_flag("--quiet", o->quiet, "no progress line");
        // Between a run of many files and the process it runs one file in.
        app.add_option("--report-fd", o->reportFd)->group("");
        // Being required, a command line without a file fails in the parse itself. --help and
        // --version still work because ParseBenchOptions answers them before CLI11 runs.
        app.add_option("FILE", o->files, "the files to decode")->required();
    }
};

}  // namespace

// Works on a local copy, so *options is untouched when this returns false. `line` holds references
// into `parsed`, which is why `parsed` is declared first. The checks on single options come before
// those on combinations, since the latter read the converted fields.
bool ParseBenchOptions(const std::vector<std::string>& args, CBenchOptions* options, std::string* error) {
    CBenchOptions parsed;
    CBenchCommandLine line(&parsed);
    // Help and version answer even when the rest is incomplete.
    for (const std::string& arg : args) {
        // After "--" everything is a file name, so a file called --help can still be decoded.
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help" || arg == "--version") {
            // The first of these arguments decides: "--version --help" prints the version only.
            parsed.help = arg != "--version";
            parsed.version = arg == "--version";
            *options = parsed;
            return true;
        }
    }
    try {
        // CLI11's parse over a vector takes the arguments from the back, so they are handed over
        // in reverse order.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        line.app.parse(reversed);
    } catch (const CLI::ParseError& failure) {
        *error = failure.what();
        if (error->empty())
            *error = "bad command line";
        return false;
    }
    parsed.file = parsed.files.empty() ? std::string() : parsed.files.front();
    // count() tells an option that was given from one left at its default. This matters wherever
    // an empty or zero value must be an error if typed but is normal if absent.
    if (line.app.count("--jobs") != 0) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(line.jobs.c_str(), &end, 10);
        // Empty text needs its own test, as strtol leaves `end` on the terminator there and
        // reports no error. The test on *end rejects "4x", errno rejects values too large for a
        // long, and jobs[0] is read only once the text is known not to be empty.
        if (line.jobs.empty() || *end != '\0' || errno != 0 || n < 0 || n > 4096 || line.jobs[0] == '+') {
            *error = "--jobs needs a whole number from 0 to 4096";
            return false;
        }
        parsed.jobs = int(n);
    }
    // A timeout of 0 in the options means no limit, so an explicit --timeout=0 is refused instead
    // of silently switching the limit off. isfinite also turns away "inf" and "nan".
    if (line.app.count("--timeout") != 0 && !(std::isfinite(parsed.timeout) && parsed.timeout > 0)) {
        *error = "--timeout needs a number of seconds above 0";
        return false;
    }
    // An empty path means no report, so "--junit=" would otherwise be ignored without a word.
    if (line.app.count("--junit") != 0 && parsed.junitPath.empty()) {
        *error = "--junit needs a PATH";
        return false;
    }
    parsed.decodeMode = line.fast ? DecodeMode::kFast : DecodeMode::kStandard;
    // "auto" matches no branch and leaves kNoSource, which means every source in order. Other
    // spellings cannot get here, as IsMember has already refused them.
    if (line.source == "mpeg1")
        parsed.source = kMpeg1Source;
    else if (line.source == "theora")
        parsed.source = kTheoraSource;
    else if (line.source == "ffmpeg")
        parsed.source = kFFmpegSource;
    if (line.app.count("--frames") != 0) {
        const std::string& value = line.frames;
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(value.c_str(), &end, 10);
        // The first character is tested as well as the value because "-0" converts to 0 and would
        // pass n < 0. Zero itself is a valid limit; the default of -1 stands for all frames.
        if (value.empty() || *end != '\0' || errno != 0 || n < 0 || value[0] == '-' || value[0] == '+') {
            *error = "--frames needs a whole number";
            return false;
        }
        parsed.maxFrames = n;
    }
    // A whole number without a sign, or false.
    auto whole = [](const std::string& value, long long* n) {
        char* end = nullptr;
        errno = 0;
        *n = std::strtoll(value.c_str(), &end, 10);
        // Same tests as for --frames; *n is written even when the answer is false, so callers use
        // it only after true.
        return !value.empty() && *end == '\0' && errno == 0 && *n >= 0 && value[0] != '-' && value[0] != '+';
    };
    if (line.app.count("--start") != 0) {
        if (!ParseStartTime(line.start, &parsed.start.time)) {
            *error = "--start needs a time: seconds or HH:MM:SS.mmm";
            return false;
        }
        parsed.haveStart = true;
    }
    if (line.app.count("--start-frame") != 0) {
        long long n = 0;
        // At this point haveStart can only have been set by --start, so it doubles as the test for
        // both options being given.
        if (!whole(line.startFrame, &n) || parsed.haveStart) {
            *error = parsed.haveStart ? "--start and --start-frame exclude each other"
                                      : "--start-frame needs a whole number";
            return false;
        }
        parsed.haveStart = true;
        parsed.start.byPicture = true;
        parsed.start.picture = n;
    }
    if (line.app.count("--seek-check") != 0) {
        long long n = 20;
        // Empty text keeps the 20 set above, without calling whole(). Zero is refused because
        // seekCheck == 0 means that no check was asked for.
        if (!line.seekCheck.empty() && (!whole(line.seekCheck, &n) || n == 0)) {
            *error = "--seek-check needs a count of targets above 0";
            return false;
        }
        parsed.seekCheck = n;
    }
    if (line.app.count("--seek-seed") != 0) {
        long long n = 0;
        if (!whole(line.seekSeed, &n)) {
            *error = "--seek-seed needs a whole number";
            return false;
        }
        // whole() lets through only values from 0 to the largest long long, so the cast cannot
        // change the number.
        parsed.seekSeed = static_cast<uint64_t>(n);
    }
    if (line.app.count("--y4m") != 0) {
        if (line.y4m.empty()) {
            *error = "--y4m needs a PATH or -";
            return false;
        }
        parsed.y4m = true;
        parsed.y4mPath = line.y4m;
    }
    if (line.app.count("--json") != 0 && parsed.jsonPath.empty()) {
        *error = "--json needs a PATH or -";
        return false;
    }
    if (line.app.count("--compare") != 0) {
        // "exact" is a second spelling of "standard"; both give kCompareStandard, and
        // SingleFileArgs writes it back as "standard".
        static const std::map<std::string, CompareWith> kinds = {{"ffmpeg", kCompareFFmpeg},
                                                                 {"standard", kCompareStandard},
                                                                 {"exact", kCompareStandard},
                                                                 {"fast", kCompareFast}};
        const auto found = kinds.find(line.compare);
        if (found != kinds.end()) {
            // The fixed words are looked up first, then anything ending in .y4m counts as a file.
            // The length test refuses a bare ".y4m", which has no name before the extension.
            parsed.compare = found->second;
        } else if (EndsWith(line.compare, ".y4m") && line.compare.size() > 4) {
            parsed.compare = kCompareY4m;
            parsed.compareY4m = line.compare;
        } else {
            *error =
                "--compare: '" + line.compare + "' is none of ffmpeg, standard, exact, fast or a .y4m file";
            return false;
        }
    }
    if (line.app.count("--min-psnr") != 0) {
        if (!std::isfinite(line.minPsnr)) {
            *error = "--min-psnr needs a number of dB";
            return false;
        }
        // A separate flag records that a limit was given, since 0 and negative numbers of dB are
        // accepted as limits and cannot stand for "none".
        parsed.haveMinPsnr = true;
        parsed.minPsnr = line.minPsnr;
    }
    // Runs after --compare has been converted, so kCompareNone here means that the option was
    // absent.
    if (parsed.compare == kCompareNone && (parsed.haveMinPsnr || !parsed.diffPath.empty())) {
        *error = "--min-psnr and --diff go with --compare";
        return false;
    }
    if (line.app.count("--diff") != 0 && parsed.diffPath.empty()) {
        *error = "--diff needs a PNG path";
        return false;
    }
    if (parsed.compare != kCompareNone && (parsed.realtime || parsed.framemd5 || parsed.y4m)) {
        *error = "--compare writes its own lines: not with --realtime, --framemd5 or --y4m";
        return false;
    }
    // haveStart covers --start-frame too, although the message names only --start.
    if (parsed.seekCheck != 0 && (parsed.haveStart || parsed.compare != kCompareNone || parsed.realtime ||
                                  parsed.framemd5 || parsed.y4m)) {
        *error = "--seek-check goes alone: not with --start, --compare, --realtime, --framemd5 or --y4m";
        return false;
    }
    if (parsed.haveStart && (parsed.realtime || parsed.compare != kCompareNone)) {
        *error = "--start and --start-frame go with an unpaced decode: not with --realtime or --compare";
        return false;
    }
    const bool jsonOnStdout = parsed.jsonPath == "-";
    // Counts the writers that want stdout, of which one at most is allowed: --y4m=- with --json=-
    // gives 2 and fails. --compare counts because it prints its own lines there. Without JSON, a
    // count above 1 can only be --framemd5 with --y4m=-, since --compare was already refused with
    // either of them, and the second message relies on that.
    const int onStdout = int(parsed.framemd5) + int(parsed.y4m && parsed.y4mPath == "-") + int(jsonOnStdout) +
                         int(parsed.compare != kCompareNone);
    if (onStdout > 1) {
        *error = jsonOnStdout ? "--json=- cannot share stdout with --framemd5, --y4m=- or --compare's lines"
                              : "--framemd5 and --y4m=- both write to stdout";
        return false;
    }
    // A picture's decode time is its own only when pictures are decoded one at a time.
    if (parsed.stats)
        parsed.threads = 1;
    *options = parsed;
    return true;
}

// One file is enough when --recursive, --junit or --timeout is given. A process started with
// --report-fd is never a run of many files, which keeps it from starting further processes for its
// own file.
bool IsManyFileRun(const CBenchOptions& options) {
    return options.reportFd < 0 && (options.files.size() > 1 || options.recursive ||
                                    !options.junitPath.empty() || options.timeout > 0);
}

// Writes only what differs from the defaults, each value joined to its option by "=" so that a
// value starting with a dash stays with it. The three paths come from the caller, not from
// `options`, where they may still be patterns; an empty one leaves its option out. --jobs,
// --timeout, --junit and --recursive are not passed on, so the result parses as a run of a single
// file.
std::vector<std::string> SingleFileArgs(const CBenchOptions& options, const std::string& file,
                                        const std::string& y4mPath, const std::string& jsonPath,
                                        const std::string& diffPath) {
    std::vector<std::string> args;
    // The name has to be one that --source accepts, as it goes through the same IsMember check
    // again.
    if (options.source != kNoSource)
        args.push_back(std::string("--source=") + SourceName(options.source));
    if (options.decodeMode == DecodeMode::kFast)
        args.emplace_back("--fast");
    if (options.realtime)
        args.emplace_back("--realtime");
    if (options.framemd5)
        args.emplace_back("--framemd5");
    if (!y4mPath.empty())
        args.push_back("--y4m=" + y4mPath);
    // Zero is passed on as a real limit; only the -1 for all frames is left out.
    if (options.maxFrames >= 0)
        args.push_back("--frames=" + std::to_string(options.maxFrames));
    if (options.stats)
        args.emplace_back("--stats");
    // Indexed by CompareWith, so the order must follow that enum. The empty entries belong to
    // kCompareNone and kCompareY4m, which are handled without the table.
    static const char* const kCompareNames[] = {"", "ffmpeg", "standard", "fast", ""};
    if (options.compare != kCompareNone)
        args.push_back(std::string("--compare=") + (options.compare == kCompareY4m
                                                        ? options.compareY4m
                                                        : kCompareNames[options.compare]));
    if (options.haveMinPsnr) {
        char text[40];
        // Seventeen significant digits bring a double back to exactly the same value when it is
        // parsed again. The longest result, such as one with a negative three-digit exponent,
        // still fits in the 40 bytes.
        std::snprintf(text, sizeof text, "--min-psnr=%.17g", options.minPsnr);
        args.emplace_back(text);
    }
    if (!diffPath.empty())
        args.push_back("--diff=" + diffPath);
    if (!jsonPath.empty())
        args.push_back("--json=" + jsonPath);
    if (options.haveStart) {
        char text[48];
        // start.time counts 10,000,000 units to the second, so the remainder is padded to seven
        // digits. 10,050,000 gives 1 and 50,000, written as 1.0050000; without the padding it
        // would read 1.50000.
        if (options.start.byPicture)
            std::snprintf(text, sizeof text, "--start-frame=%lld",
                          static_cast<long long>(options.start.picture));
        else
            std::snprintf(text, sizeof text, "--start=%lld.%07lld",
                          static_cast<long long>(options.start.time / 10'000'000),
                          static_cast<long long>(options.start.time % 10'000'000));
        args.emplace_back(text);
    }
    // The seed is passed along explicitly, even at its default, but only with a check, as it has
    // no use otherwise.
    if (options.seekCheck != 0) {
        args.push_back("--seek-check=" + std::to_string(options.seekCheck));
        args.push_back("--seek-seed=" + std::to_string(options.seekSeed));
    }
    // Ends the options, so a file whose name starts with a dash is not taken for one.
    args.emplace_back("--");
    args.push_back(file);
    return args;
}

// Builds the same command line that parsing uses, so the help cannot drift from the accepted
// options. `unused` exists only to give the constructor something to bind to.
std::string BenchHelp() {
    CBenchOptions unused;
    CBenchCommandLine line(&unused);
    return line.app.help();
}

}  // namespace quon
