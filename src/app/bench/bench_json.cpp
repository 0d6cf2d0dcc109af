// kelvra-bench --json: the run's figures as one JSON object.
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/bench/bench_run.h"
#include "frames/video_frame.h"

namespace quon {

namespace {

using nlohmann::json;

// JSON has no infinity: equal planes give null.
json Decibels(double value) {
    // The test is for finite values, so a NaN becomes null as well as an infinity.
    return std::isfinite(value) ? json(value) : json(nullptr);
}

}  // namespace

// The object is dumped with indent -1, which keeps it on a single line. ReadReportLines() in
// bench_many.cpp depends on that, because it takes the JSON as one line of a child's report.
// Figures that have no value are written as null, so a reader has to test the type before
// converting.
std::string BenchJson(const CBenchOptions& options, const CBenchResult& result) {
    json root;
    root["file"] = options.file;
    root["source"] = SourceName(result.source);
    root["width"] = result.width;
    root["height"] = result.height;
    root["frames"] = result.frames;
    root["seconds"] = result.seconds;
    // 250 frames in 2 seconds give 125. A run with no measured time gives 0 instead of a division
    // by zero.
    root["fps"] = result.seconds > 0 ? double(result.frames) / result.seconds : 0.0;
    // Durations and times count 100 ns units, so 25000000 becomes 2.5 seconds. A negative duration
    // means there is none and becomes null.
    root["duration"] = result.duration >= 0 ? json(double(result.duration) / 1e7) : json(nullptr);
    if (result.sought) {
        json seek;
        seek["picture"] = result.seek.picture;
        seek["time"] = double(result.seek.time) / 1e7;
        seek["clamped"] = result.seek.clamped;
        seek["ms"] = result.seekMilliseconds;
        // Microseconds become milliseconds, 1500 giving 1.5; a negative value gives null, and
        // decode_ms below follows the same rule.
        seek["wait_ms"] =
            result.seek.waitMicros >= 0 ? json(double(result.seek.waitMicros) / 1e3) : json(nullptr);
        seek["decode_ms"] =
            result.seek.decodeMicros >= 0 ? json(double(result.seek.decodeMicros) / 1e3) : json(nullptr);
        root["seek"] = seek;
    }
    root["decode_mode"] = DecodeModeName(options.decodeMode);
    root["exact"] = options.decodeMode == DecodeMode::kStandard;
    root["realtime"] = options.realtime;
    root["exit_status"] = result.status;
    root["interrupted"] = result.signal != 0;
    root["stream_error"] = result.streamError ? json(result.message) : json(nullptr);
    root["error"] = result.error.empty() ? json(nullptr) : json(result.error);
    json timing;
    timing["line"] = result.timingLine;
    timing["elapsed_ms"] = result.elapsedMilliseconds;
    timing["decode_ms"] = result.decodeMilliseconds >= 0 ? json(result.decodeMilliseconds) : json(nullptr);
    // An empty timing line makes the whole entry null, whatever the other timing figures hold.
    root["timing"] = result.timingLine.empty() ? json(nullptr) : timing;
    if (options.stats) {
        // Starting from an explicit array keeps "stats" an empty list, not null, when there are no
        // types to report.
        json stats = json::array();
        for (const CTypeStats& s : result.stats) {
            stats.push_back({{"type", PictureTypeName(s.pictureType)},
                             {"count", s.count},
                             {"mean_coded_size", s.meanCodedSize},
                             {"median_us", s.medianMicros},
                             {"p95_us", s.p95Micros},
                             {"max_us", s.maxMicros}});
        }
        root["stats"] = stats;
    }
    if (result.compared) {
        const CCompareSummary& c = result.compare;
        json frames = json::array();
        // Judge() in bench_many.cpp uses first_below as a position in this array, so the elements
        // have to stay in frame order from 0 with no gaps.
        for (const CCompareFrame& f : result.compareFrames) {
            frames.push_back({{"index", f.index},
                              {"type", PictureTypeName(f.pictureType)},
                              {"time", double(f.time) / 1e7},
                              {"time_with", double(f.timeWith) / 1e7},
                              {"psnr_y", Decibels(f.psnr[0])},
                              {"psnr_u", Decibels(f.psnr[1])},
                              {"psnr_v", Decibels(f.psnr[2])},
                              {"max_diff", f.maxDifference}});
        }
        // The key exists only after a comparison, and bench_many.cpp tests for it with contains()
        // before reading it. Frame numbers below 0 stand for no such frame and become null.
        root["compare"] = {
            {"with", c.with},
            {"frames", c.frames},
            {"count", c.count},
            {"with_count", c.withCount},
            {"mean_y", Decibels(c.meanY)},
            {"worst_y", Decibels(c.worstY)},
            {"worst_frame", c.worstFrame >= 0 ? json(c.worstFrame) : json(nullptr)},
            {"differ", c.differ},
            {"first_differ", c.firstDiffer >= 0 ? json(c.firstDiffer) : json(nullptr)},
            // Without --min-psnr there is nothing to be below.
            {"threshold", c.haveThreshold ? json(c.threshold) : json(nullptr)},
            {"below", c.haveThreshold ? json(c.below) : json(nullptr)},
            {"first_below", c.haveThreshold && c.firstBelow >= 0 ? json(c.firstBelow) : json(nullptr)},
            {"max_diff", c.maxDifference},
            {"time_mismatches", c.timeMismatches},
            {"diff_png", c.diffPath.empty() ? json(nullptr) : json(c.diffPath)},
            {"per_frame", frames}};
    }
    // A file name that is not UTF-8 gets replacement characters instead of failing the dump.
    return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quon
