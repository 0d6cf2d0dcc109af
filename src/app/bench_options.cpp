/*
 * Turns the argument list into an options structure, or into a one-line reason why it cannot.
 * Arguments are taken in order, so a repeated option overrides the earlier one, while a second
 * file name is an error. Checks that need the whole line come after the loop.
 */
#include "app/bench_options.h"

#include <cerrno>
#include <cstdlib>

namespace quon {

namespace {

// `rest` is set only on a match. A text shorter than the prefix compares unequal, so it needs no
// length check.
bool StartsWith(const std::string& text, const char* prefix, std::string* rest) {
    const std::string p(prefix);
    if (text.compare(0, p.size(), p) != 0)
        return false;
    *rest = text.substr(p.size());
    return true;
}

}  // namespace

bool ParseBenchOptions(const std::vector<std::string>& args, CBenchOptions* options, std::string* error) {
    // Parsing fills a local copy, so the caller's options stay as they were when an argument is
    // refused.
    CBenchOptions parsed;
    bool haveFile = false;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        std::string value;
        // A lone "-" and an empty argument count as file names, as does anything after "--", even
        // if it starts with a dash.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (haveFile) {
                *error = "only one FILE may be given";
                return false;
            }
            parsed.file = arg;
            haveFile = true;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (StartsWith(arg, "--source=", &value)) {
            if (value == "auto")
                parsed.source = kNoSource;
            else if (value == "mpeg1")
                parsed.source = kMpeg1Source;
            else if (value == "theora")
                parsed.source = kTheoraSource;
            else if (value == "ffmpeg")
                parsed.source = kFFmpegSource;
            else {
                *error = "unknown source '" + value + "'";
                return false;
            }
        } else if (arg == "--exact") {
            parsed.exact = true;
        } else if (arg == "--realtime") {
            parsed.realtime = true;
        } else if (arg == "--framemd5") {
            parsed.framemd5 = true;
        } else if (StartsWith(arg, "--y4m=", &value)) {
            if (value.empty()) {
                *error = "--y4m needs a PATH or -";
                return false;
            }
            parsed.y4m = true;
            parsed.y4mPath = value;
        } else if (StartsWith(arg, "--frames=", &value)) {
            char* end = nullptr;
            errno = 0;
            const long long n = std::strtoll(value.c_str(), &end, 10);
            // `end` catches trailing characters as in "12x", and errno a number too large for long
            // long. The sign tests refuse "+5" and "-0", which strtoll would take; 0 itself is
            // allowed.
            if (value.empty() || *end != '\0' || errno != 0 || n < 0 || value[0] == '-' || value[0] == '+') {
                *error = "--frames needs a whole number";
                return false;
            }
            parsed.maxFrames = n;
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    if (!haveFile) {
        *error = "no FILE given";
        return false;
    }
    // Checksum lines mixed into the video stream would spoil both.
    if (parsed.framemd5 && parsed.y4m && parsed.y4mPath == "-") {
        *error = "--framemd5 and --y4m=- both write to stdout";
        return false;
    }
    *options = parsed;
    return true;
}

}  // namespace quon
