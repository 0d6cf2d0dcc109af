/*
 * Turns start-time text into 100 ns units, moves a bench run to its start picture, and checks that
 * seeking lands on the same pictures as a plain decode. The check decodes the stream once from the
 * start, keeping time, type and MD5 of each picture, then seeks to pictures drawn by a seeded
 * generator and compares the first one delivered with its record. Both paths call Seek on the
 * decode thread's source directly, from the caller's thread. In the check, the full decode has to
 * finish first, because its records supply the targets and expected values.
 */
#include "app/bench/bench_seek.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "app/bench/bench_output.h"
#include "app/bench/bench_run.h"
#include "app/bench/bench_sink.h"
#include "app/bench/bench_writer.h"
#include "base/md5.h"
#include "base/timekeeper.h"
#include "frames/frame_view.h"
#include "frames/video_frame.h"
#include "pipeline/decode_thread.h"
#include "stream/stream.h"

namespace quon {

namespace {

using Clock = std::chrono::steady_clock;

// A whole number of up to 18 digits at the front of `text`; false without one.
bool TakeDigits(const char** text, int64_t* value, int* digits) {
    const char* p = *text;
    int64_t v = 0;
    int n = 0;
    // Stopping at 18 digits keeps the value below 10^18, which fits int64_t. A 19th digit is left
    // unread, so the caller meets it where it expects a separator or the end.
    while (*p >= '0' && *p <= '9' && n < 18) {
        v = v * 10 + (*p - '0');
        ++p;
        ++n;
    }
    // On failure the position and both outputs stay as they were.
    if (n == 0)
        return false;
    *text = p;
    *value = v;
    *digits = n;
    return true;
}

// One picture as a decode gave it: its time, type and the MD5 of its bytes.
struct CPictureRecord {
    // In 100 ns units.
    int64_t time;
    uint8_t type;
    // Empty when the frame was not in system memory or had no buffer.
    std::string md5;
};

// Keeps a record of every frame delivered and releases it at once.
class CRecordingSink : public IVideoDownstream {
public:
    CRecordingSink(uint32_t width, uint32_t height) : pool(nullptr), width(width), height(height) {}
    CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(CVideoFrame* frame) override {
        if (frame == nullptr)
            return;
        CPictureRecord record{frame->time, frame->pictureType, {}};
        if (frame->kind == kSystemMemoryFrame && frame->buffer != nullptr) {
            CropToYuv420(MemoryFrameView(frame), width, height, &bytes);
            CMd5 md5;
            md5.Update(bytes.data(), bytes.size());
            record.md5 = md5.FinalHex();
        }
        // The record holds its own copies, so it stays valid once the frame has gone back to the
        // pool.
        records.push_back(std::move(record));
        pool.Release(frame);
    }

    CFramePool pool;
    std::vector<CPictureRecord> records;

private:
    uint32_t width;
    uint32_t height;
    // Kept between frames so that its storage can be reused.
    std::vector<uint8_t> bytes;
};

// The targets: `count` pictures of [0, pictures) (all of them when there are
// no more), drawn without repeats, in the order drawn.
std::vector<int64_t> ChooseTargets(int64_t pictures, int64_t count, uint64_t seed) {
    // A partial Fisher-Yates shuffle: step i swaps a random element of the not yet chosen tail
    // into place i. With 5 pictures and a count of 2, the first draw picks from places 0 to 4 and
    // the second from 1 to 4, so no picture comes twice.
    std::vector<int64_t> all(static_cast<size_t>(pictures));
    for (int64_t i = 0; i < pictures; ++i)
        all[size_t(i)] = i;
    // A generator whose sequence the standard fixes, so that a seed names the
    // same targets everywhere.
    std::mt19937_64 random(seed);
    const int64_t n = std::min(count, pictures);
    for (int64_t i = 0; i < n; ++i) {
        // At least 1, since i stays below n and n is at most pictures; the remainder below never
        // divides by zero.
        const uint64_t span = uint64_t(pictures - i);
        const int64_t j = i + int64_t(random() % span);
        std::swap(all[size_t(i)], all[size_t(j)]);
    }
    all.resize(size_t(n));
    return all;
}

// The picture number whose time at `rate` is nearest `time`.
int64_t NumberOfTime(int64_t time, CFrameRate rate) {
    if (rate.numerator == 0 || rate.denominator == 0)
        return 0;
    // 128 bits, because a time in 100 ns units multiplied by the rate's numerator can exceed 64.
    const __int128 scaled = static_cast<__int128>(time) * rate.numerator;
    const __int128 unit = static_cast<__int128>(rate.denominator) * 10'000'000;
    // Adding half a unit rounds to the nearest picture. At 25/1, time 1,199,999 gives 29,999,975 +
    // 5,000,000 over 10,000,000, which is 3; without the half it would be 2.
    return static_cast<int64_t>((scaled + unit / 2) / unit);
}

}  // namespace

// Accepts seconds, minutes:seconds or hours:minutes:seconds, each with an optional fraction.
// "1:02:03.5" gives 3723 seconds and a fraction of 5,000,000, so 37,235,000,000. The output is
// written only on success.
bool ParseStartTime(const std::string& text, int64_t* time) {
    const char* p = text.c_str();
    int64_t parts[3] = {};
    int count = 0;
    int64_t value = 0;
    int digits = 0;
    for (;;) {
        // A fourth group is refused here, before it could be stored past the end of parts. A
        // trailing colon fails too, since digits must follow it.
        if (!TakeDigits(&p, &value, &digits) || count == 3)
            return false;
        parts[count++] = value;
        if (*p != ':')
            break;
        ++p;
    }
    // Minutes and seconds after a colon stay below 60.
    for (int i = 1; i < count; ++i)
        if (parts[i] >= 60)
            return false;
    // Each further group scales what came before by 60, so the same loop serves one, two or three
    // groups. The first group has no limit of 60: "90:00" is 5400 seconds.
    int64_t seconds = 0;
    for (int i = 0; i < count; ++i)
        seconds = seconds * 60 + parts[i];
    int64_t fraction = 0;
    if (*p == '.') {
        ++p;
        // More than 7 digits would be finer than the 100 ns unit and is refused rather than
        // rounded; a point with no digits after it is refused as well.
        if (!TakeDigits(&p, &value, &digits) || digits > 7)
            return false;
        fraction = value;
        // Pads to 7 places, which is why the digit count matters and not just the value: "05"
        // reads as 5 with 2 digits and becomes 500,000, or 0.05 s.
        for (int d = digits; d < 7; ++d)
            fraction *= 10;
    }
    // Anything left over makes the text invalid. The limit on seconds keeps the product below at 9
    // * 10^18 or less, inside int64_t.
    if (*p != '\0' || seconds > 900'000'000'000)
        return false;
    *time = seconds * 10'000'000 + fraction;
    return true;
}

// Needs a thread whose source is already selected. On false the reason has been printed to err and
// nothing was released through WriteHeld.
bool SeekToStart(const CBenchOptions& options, CVideoDecodeThread* thread, CBenchSink* sink,
                 CFrameWriter* writer, std::FILE* err, CBenchResult* benchResult) {
    if (!thread->CanSeek()) {
        std::fprintf(err, "kelvra-bench: %s: the %s source cannot seek\n", options.file.c_str(),
                     SourceName(thread->SelectedSource()));
        return false;
    }
    // The target is written once its number is known.
    sink->HoldDeliveries(true);
    CSeekResult result;
    bool reached = false;
    std::string error;
    const Clock::time_point began = Clock::now();
    // An exception from the source counts as a failed seek, and its text joins the message below.
    try {
        reached = thread->source->Seek(options.start, &result);
    } catch (const std::exception& raised) {
        error = raised.what();
    }
    // Filled in before the outcome is tested, so a failed seek also leaves its result and duration
    // behind.
    benchResult->sought = reached;
    benchResult->seek = result;
    benchResult->seekMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if (!reached) {
        sink->HoldDeliveries(false);
        std::fprintf(err, "kelvra-bench: %s: no picture at the start asked for%s%s\n", options.file.c_str(),
                     error.empty() ? "" : ": ", error.c_str());
        return false;
    }
    if (result.clamped)
        std::fprintf(err, "kelvra-bench: the start lies outside the stream: picture %lld at %.3f s instead\n",
                     static_cast<long long>(result.picture), double(result.time) / 1e7);
    // Has to come before WriteHeld, so that the held picture is written with its own number. A
    // negative number means the source did not report one, and counting then starts at 0.
    writer->SetFirstIndex(result.picture >= 0 ? uint64_t(result.picture) : 0);
    sink->WriteHeld();
    return true;
}

int RunSeekCheck(const CBenchOptions& options, CBenchOutput* out, std::FILE* err, CBenchResult* result) {
    // Declared before the decode threads that use its raw pointer, so it is destroyed after them.
    std::unique_ptr<CStream> stream(CreateFileStream(options.file.c_str()));
    if (stream == nullptr) {
        std::fprintf(err, "kelvra-bench: cannot open %s\n", options.file.c_str());
        return kBenchRefused;
    }
    // The sink needs the size before the source fills frames; a first
    // selection finds it.
    uint32_t width = 0;
    uint32_t height = 0;
    {
        // The inner scope ends the probe before the real thread is built on the same stream. The
        // probe never starts decoding, so its sink can do with a size of 0 by 0.
        CTimekeeper probeClock;
        CRecordingSink probeSink(0, 0);
        CVideoDecodeThread probe(&probeSink, stream.get(), &probeClock, options.file);
        probe.SetDecodeMode(options.decodeMode);
        if (!probe.SelectSource(options.source)) {
            std::fprintf(err, "kelvra-bench: %s: no source accepts this file\n", options.file.c_str());
            return kBenchRefused;
        }
        probe.GetPictureSize(&width, &height);
    }
    CTimekeeper timekeeper;
    CRecordingSink sink(width, height);
    CVideoDecodeThread thread(&sink, stream.get(), &timekeeper, options.file);
    thread.SetDecodeMode(options.decodeMode);
    if (!thread.SelectSource(options.source)) {
        std::fprintf(err, "kelvra-bench: %s: no source accepts this file\n", options.file.c_str());
        return kBenchRefused;
    }
    result->started = true;
    result->source = thread.SelectedSource();
    result->width = width;
    result->height = height;
    if (!thread.CanSeek()) {
        std::fprintf(err, "kelvra-bench: %s: the %s source cannot seek\n", options.file.c_str(),
                     SourceName(result->source));
        return kBenchRefused;
    }

    // The reference: a decode from the start.
    const Clock::time_point start = Clock::now();
    timekeeper.ResetTimeBase();
    thread.StartDecoding();
    // A signal stops the decode from the start, and the seeks, as it stops a plain run.
    while (!thread.WaitUntilFinished(20)) {
        // Tested between waits; the loop still runs until the thread reports that it has finished,
        // so the records are not read while decoding goes on.
        if (BenchInterruptSignal() != 0)
            thread.RequestStop();
    }
    // A decode cut short is no reference, so no seek is tried. The plain status is returned, and
    // the signal itself remains available from BenchInterruptSignal.
    if (BenchInterruptSignal() != 0) {
        thread.ReleaseSources();
        return kBenchDecoded;
    }
    // Covers the reference decode only, not the seeks.
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::string message;
    // Not fatal: the check goes on with the pictures that arrived before the error.
    if (thread.GetStreamError(&message))
        std::fprintf(err, "kelvra-bench: %s: the decode from the start ended early: %s\n",
                     options.file.c_str(), message.c_str());
    // A copy, because the sink's records are cleared before every seek.
    const std::vector<CPictureRecord> linear = sink.records;
    result->frames = linear.size();
    if (linear.empty()) {
        result->streamError = true;
        result->message = kNoPictureMessage;
        return kBenchStreamError;
    }
    int64_t duration = 0;
    const bool haveDuration = thread.GetDuration(&duration);

    CFrameRate rate{};
    thread.GetFrameRate(&rate);
    const bool numberedByCount = result->source == kMpeg1Source;
    const std::vector<int64_t> targets =
        ChooseTargets(int64_t(linear.size()), options.seekCheck, options.seekSeed);
    out->Print("seek-check: file=%s source=%s pictures=%zu seed=%llu targets=%zu duration=",
               options.file.c_str(), SourceName(result->source), linear.size(),
               static_cast<unsigned long long>(options.seekSeed), targets.size());
    if (haveDuration)
        out->Print("%.3f\n", double(duration) / 1e7);
    else
        out->Print("unknown\n");
    uint64_t equal = 0;
    uint64_t differ = 0;
    double totalMs = 0;
    double worstMs = 0;
    for (size_t k = 0; k < targets.size() && BenchInterruptSignal() == 0; ++k) {
        // An index into the linear decode, not necessarily the number the source gives the
        // picture. At 25/1 with the picture at 0.12 s lost, index 3 holds time 1,600,000, and its
        // number is 4.
        const int64_t target = targets[k];
        const CPictureRecord& expected = linear[size_t(target)];
        // By number and by time in turn, so that both ways are checked.
        CSeekTarget seek;
        // Even rounds seek by time, odd ones by picture number.
        seek.byPicture = k % 2 == 1;
        seek.time = expected.time;
        // The MPEG-1 source numbers pictures as it shows them; the others by
        // their time stamps, which may leave gaps (lost pages, dropped frames).
        const int64_t number = numberedByCount ? target : NumberOfTime(expected.time, rate);
        seek.picture = number;
        // A signal ends the seek's own decode too, not only the loop.
        seek.keepGoing = [] { return BenchInterruptSignal() == 0; };
        // Cleared so that the front record below is the first picture this seek delivered.
        sink.records.clear();
        CSeekResult reached;
        bool ok = false;
        std::string error;
        const Clock::time_point began = Clock::now();
        try {
            ok = thread.source->Seek(seek, &reached);
        } catch (const std::exception& raised) {
            error = raised.what();
        }
        if (BenchInterruptSignal() != 0)
            break;  // a seek cut short is no result
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        totalMs += ms;
        worstMs = std::max(worstMs, ms);
        const CPictureRecord* got = sink.records.empty() ? nullptr : &sink.records.front();
        // Equal means the seek succeeded, the first picture has the same MD5, its time is within 1
        // ms (10,000 units), and the number reached matches. A negative number means the source
        // gave none, and that test is passed over.
        const bool same = ok && got != nullptr && got->md5 == expected.md5 &&
                          std::llabs(got->time - expected.time) <= 10'000 &&
                          (reached.picture < 0 || reached.picture == number);
        same ? ++equal : ++differ;
        out->Print("seek=%zu target=%lld by=%s time=%.3f type=%s ms=%.1f", k, static_cast<long long>(target),
                   seek.byPicture ? "picture" : "time", double(expected.time) / 1e7,
                   PictureTypeName(expected.type), ms);
        // Printed only when the source filled in both figures; a negative one marks a missing
        // measurement.
        if (reached.waitMicros >= 0 && reached.decodeMicros >= 0)
            out->Print(" wait_ms=%.1f decode_ms=%.1f", double(reached.waitMicros) / 1e3,
                       double(reached.decodeMicros) / 1e3);
        out->Print(" %s", same ? "equal" : "DIFFERS");
        if (!same) {
            if (got != nullptr)
                out->Print(" got_time=%.3f got_type=%s got_md5=%s want_md5=%s", double(got->time) / 1e7,
                           PictureTypeName(got->type), got->md5.c_str(), expected.md5.c_str());
            else
                out->Print(" got=nothing");
            if (reached.picture >= 0)
                out->Print(" reached=%lld", static_cast<long long>(reached.picture));
            if (!error.empty())
                out->Print(" error=\"%s\"", error.c_str());
        }
        out->Print("\n");
    }
    out->Print("seek-check: targets=%zu equal=%llu differ=%llu mean_ms=%.1f max_ms=%.1f\n", targets.size(),
               static_cast<unsigned long long>(equal), static_cast<unsigned long long>(differ),
               targets.empty() ? 0.0 : totalMs / double(targets.size()), worstMs);
    thread.ReleaseSources();
    // A single differing seek is enough for the status that --compare uses for a failed
    // comparison.
    return differ != 0 ? kBenchBelowPsnr : kBenchDecoded;
}

}  // namespace quon
