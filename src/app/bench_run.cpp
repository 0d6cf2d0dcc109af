/*
 * Runs one decode of a file, unpaced, in real time or side by side with a second picture source,
 * and reports the outcome as text, optional JSON and an exit status. A run opens the file, selects
 * a source, passes size, rate and format on to the writer, and only then starts the clock and the
 * decode loop. Signals merely set flags, which the waiting loops poll, so an interrupted run still
 * stops its threads and prints its figures. The mode functions fill a shared result; the caller
 * adds the summary and settles the final status.
 */
#include "app/bench_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "app/bench_compare.h"
#include "app/bench_sink.h"
#include "app/bench_writer.h"
#include "app/playback_controller.h"
#include "base/timekeeper.h"
#include "pipeline/decode_thread.h"
#include "stream/stream.h"

#ifndef KELVRA_VERSION
#define KELVRA_VERSION "unknown"
#endif

namespace quon {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting run looks for a signal.
constexpr int32_t kInterruptPollMs = 20;
// Pictures a compared decode may run ahead of the other.
constexpr size_t kCompareQueueDepth = 4;
// Frame times further apart than this are reported as differing (100 ns units).
constexpr int64_t kTimeTolerance = 10'000;

// Zero means no signal yet. Nothing here sets it back, so an interrupted process stays interrupted
// for later runs too.
volatile std::sig_atomic_t interruptSignal = 0;
// Set with a signal during source selection, which runs on this thread: the
// file's reads then end, so that a scan through gigabytes without a pack stops
// at once. Not later: a decode that runs dry would report a cut stream.
std::atomic<bool> selectingSource{false};
std::atomic<bool> abandonReads{false};
// An atomic with a hidden lock could deadlock if the handler interrupted the thread that held it.
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

// Runs a source selection with signals abandoning its reads.
template <typename Select>
bool WhileSelecting(Select select) {
    // A false result does not say why selection failed: callers ask Interrupted() to tell an
    // abandoned scan from a refused file.
    selectingSource.store(true);
    const bool selected = select();
    selectingSource.store(false);
    return selected;
}

bool Interrupted() {
    return interruptSignal != 0;
}

void OnSignal(int signal) {
    InterruptBench(signal);
}

// Why a file cannot be opened for reading, as the system says it. Looked up
// with stat and a non-blocking open: opening a FIFO again would wait for a writer.
std::string CannotOpen(const std::string& path) {
    std::string reason = "cannot be read";
    int error = 0;
    const std::string kind = NonRegularFileKind(path.c_str(), &error);
    if (error != 0) {
        reason = std::strerror(error);
    } else if (kind == "a directory") {
        // Opening a directory read-only succeeds, so the open below would give no reason for it;
        // the error is named here instead.
        reason = std::strerror(EISDIR);
    } else if (!kind.empty()) {
        reason = "not a regular file (" + kind + ")";
    } else {
        // If this open succeeds after all, the general "cannot be read" stays as the reason.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            reason = std::strerror(errno);
        else
            ::close(fd);
    }
    return "kelvra-bench: cannot open " + path + ": " + reason;
}

void PrintSummary(std::FILE* err, const CBenchResult& result) {
    const double fps = result.seconds > 0 ? double(result.frames) / result.seconds : 0.0;
    std::fprintf(err, "source=%s size=%ux%u frames=%llu seconds=%.3f fps=%.1f\n", SourceName(result.source),
                 result.width, result.height, static_cast<unsigned long long>(result.frames), result.seconds,
                 fps);
}

// With the reason of the last source tried, when it gave one.
void PrintRefused(std::FILE* err, const std::string& file, const std::string& reason) {
    if (reason.empty())
        std::fprintf(err, "kelvra-bench: %s: no source accepts this file\n", file.c_str());
    else
        std::fprintf(err, "kelvra-bench: %s: no source accepts this file: %s\n", file.c_str(),
                     reason.c_str());
}

// Callers come here once the decode loop has ended or was never started, as the loop is what
// produces these figures.
void TakeTiming(CVideoDecodeThread* thread, CBenchResult* result) {
    result->timingLine = thread->GetTimingLine();
    thread->GetTimingFigures(&result->elapsedMilliseconds, &result->decodeMilliseconds);
    if (thread->measuring)
        result->stats = SummarizeMeasures(thread->Measures());
}

// Waits for the decode loop, passing a signal on as a stop.
void WaitForDecoding(CVideoDecodeThread* thread) {
    // The handler cannot stop the thread itself, so the wait wakes every 20 ms to look. After
    // asking for a stop it keeps waiting, because the thread still uses objects on the caller's
    // stack.
    while (!thread->WaitUntilFinished(kInterruptPollMs)) {
        if (Interrupted())
            thread->RequestStop();
    }
}

// Unpaced: the decode thread hands every frame to the sink.
int RunUnpaced(const CBenchOptions& options, CFrameWriter* writer, CBenchResult* result, std::FILE* err) {
    // The order of declaration matters: destruction runs backwards, so the decode thread goes
    // before the sink and stream it points to. The sink's destructor then lets its workers write
    // what is still queued, which completes the output before RunBench finishes the headers and
    // closes the file.
    std::unique_ptr<CStream> stream(CreateFileStream(options.file.c_str(), &abandonReads));
    if (stream == nullptr) {
        std::fprintf(err, "%s\n", CannotOpen(options.file).c_str());
        return kBenchRefused;
    }
    CTimekeeper timekeeper;
    CBenchSink sink(writer);
    CVideoDecodeThread thread(&sink, stream.get(), &timekeeper, options.file);
    thread.SetDecodeMode(options.decodeMode);
    thread.abandon = &abandonReads;
    // An interrupted selection prints no refusal, since RunBench reports the signal and replaces
    // the status.
    if (!WhileSelecting([&] { return thread.SelectSource(options.source); })) {
        if (!Interrupted())
            PrintRefused(err, options.file, thread.refusal);
        return kBenchRefused;
    }
    result->source = thread.SelectedSource();
    thread.GetPictureSize(&result->width, &result->height);
    // Size, rate and format have to be in place before decoding starts: the workers read them
    // without a lock, and the headers go out with the first picture.
    writer->SetPictureSize(result->width, result->height);
    CFrameRate rate{};
    if (thread.GetFrameRate(&rate))
        writer->SetFrameRate(rate);
    CPictureFormat format;
    if (thread.GetPictureFormat(&format))
        writer->SetPictureFormat(format);
    // Set before the loop starts, as DeliverFrame reads the limit and the decoder pointer on the
    // decode thread without a lock.
    sink.SetFrameLimit(options.maxFrames, &thread);
    thread.SetMeasuring(options.stats);

    // The clock starts after source selection, so a long scan of the file does not lower the frame
    // rate reported.
    const Clock::time_point start = Clock::now();
    timekeeper.ResetTimeBase();
    // With a limit of 0 the file is still opened and its source and size reported, but nothing is
    // decoded.
    if (options.maxFrames != 0) {
        thread.StartDecoding();
        WaitForDecoding(&thread);
    }
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Taken from the sink, not the writer: workers may still have pictures in hand here, so the
    // writer's own count is not final.
    result->frames = sink.FramesDelivered();
    result->streamError = thread.GetStreamError(&result->message);
    TakeTiming(&thread, result);
    thread.ReleaseSources();
    return result->streamError ? kBenchStreamError : kBenchDecoded;
}

// Real time: the player's controller and renderer on a headless display.
int RunRealtime(const CBenchOptions& options, CFrameWriter* writer, CBenchResult* result, std::FILE* err) {
    // Display and presenter are declared before the controller, so they outlive it and the
    // renderer that draws on them.
    CDisplaySurface display;
    CHeadlessPresenter presenter;
    display.Initialize(&presenter);
    CPlaybackController controller(&display);
    controller.rendererFactory = [writer](CDisplaySurface* surface, CTimekeeper* timekeeper) {
        return new CBenchRenderer(surface, timekeeper, writer);
    };
    // Opened only to learn why the file cannot be read; it is closed again before the controller
    // opens the file by its path.
    std::unique_ptr<CStream> probe(CreateFileStream(options.file.c_str()));
    if (probe == nullptr) {
        std::fprintf(err, "%s\n", CannotOpen(options.file).c_str());
        return kBenchRefused;
    }
    probe.reset();
    // Has to be set before Open, because source selection, the part a signal may cut short,
    // happens inside it.
    controller.abandon = &abandonReads;
    if (!WhileSelecting(
            [&] { return controller.Open(options.file, true, options.source, options.decodeMode); })) {
        if (!Interrupted())
            PrintRefused(err, options.file, controller.refusal);
        return kBenchRefused;
    }
    result->source = controller.SelectedSource();
    controller.GetPictureSize(&result->width, &result->height);
    writer->SetPictureSize(result->width, result->height);
    CFrameRate rate{};
    if (controller.GetFrameRate(&rate))
        writer->SetFrameRate(rate);
    CPictureFormat format;
    if (controller.GetPictureFormat(&format))
        writer->SetPictureFormat(format);
    // The cast relies on the factory above, which makes nothing but CBenchRenderer.
    auto* renderer = static_cast<CBenchRenderer*>(controller.renderer);
    if (controller.decodeThread != nullptr)
        controller.decodeThread->SetMeasuring(options.stats);

    const Clock::time_point start = Clock::now();
    if (options.maxFrames != 0) {
        controller.Start();
        // Until decoding has ended and the renderer has shown all it holds.
        for (;;) {
            if (Interrupted())
                break;
            if (options.maxFrames > 0 && renderer->FramesDrawn() >= uint64_t(options.maxFrames))
                break;
            // The order of the two tests matters: once decoding has ended no new frame can be
            // queued, so an empty queue seen after that is final. The other way round, a frame
            // could arrive between the tests and be lost.
            if (controller.HasDecodingEnded() && renderer->QueuedFrames() == 0)
                break;
            // The wait is bounded so that a signal, or a decode that ends without another picture,
            // is noticed too.
            renderer->WaitForDraw(kInterruptPollMs);
        }
    }
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result->streamError = controller.GetStreamError(&result->message);
    if (CVideoDecodeThread* thread = controller.decodeThread) {
        // The figures of the loop's timing line, before Close takes the thread.
        thread->RequestStop();
        // After a timeout the figures are left out rather than read from a loop that is still
        // running.
        if (thread->WaitUntilFinished(2000))
            TakeTiming(thread, result);
    }
    controller.Close();
    // Counts pictures written, not drawn. With a limit of 10 the renderer may show 11 or 12, but
    // the writer stops counting at 10.
    result->frames = writer->Frames();
    return result->streamError ? kBenchStreamError : kBenchDecoded;
}

// One side of a comparison: a decode into a picture queue, or a Y4M file.
class CCompareSide {
public:
    CCompareSide() : queue(kCompareQueueDepth) {}
    // Covers the early returns of RunCompare: a side that is running is stopped before its members
    // go.
    ~CCompareSide() { Stop(); }

    // False with a message on `err` (and the status to end with).
    bool OpenDecode(const CBenchOptions& options, SourceKind only, DecodeMode mode, bool measure,
                    std::FILE* err, int* status) {
        stream.reset(CreateFileStream(options.file.c_str(), &abandonReads));
        if (stream == nullptr) {
            std::fprintf(err, "%s\n", CannotOpen(options.file).c_str());
            *status = kBenchRefused;
            return false;
        }
        thread = std::make_unique<CVideoDecodeThread>(&queue, stream.get(), &timekeeper, options.file);
        thread->SetDecodeMode(mode);
        thread->SetMeasuring(measure);
        thread->abandon = &abandonReads;
        if (!WhileSelecting([&] { return thread->SelectSource(only); })) {
            // The caller only sees the refused status here; the message about the signal comes
            // from RunBench.
            if (Interrupted()) {
                *status = kBenchRefused;
                return false;
            }
            std::fprintf(err, "kelvra-bench: %s: no source accepts this file%s\n", options.file.c_str(),
                         only == kFFmpegSource ? " through FFmpeg" : "");
            *status = kBenchRefused;
            return false;
        }
        thread->GetPictureSize(&width, &height);
        queue.SetPictureSize(width, height);
        return true;
    }

    // Leaves `thread` null, which is how Start, Next and Stop recognise a file side.
    bool OpenY4m(const std::string& path, std::FILE* err, int* status) {
        std::string error;
        if (!y4m.Open(path, &error)) {
            std::fprintf(err, "kelvra-bench: %s\n", error.c_str());
            *status = kBenchRefused;
            return false;
        }
        width = y4m.width;
        height = y4m.height;
        return true;
    }

    void Start() {
        if (thread != nullptr) {
            timekeeper.ResetTimeBase();
            thread->StartDecoding();
            started = true;
        }
    }

    // The next picture; false at the end of this side.
    bool Next(CPicture* picture) {
        // The end is remembered, so asking again is harmless. RunCompare does so when it counts
        // the rest of both sides after one has run out.
        if (ended)
            return false;
        if (thread == nullptr) {
            ended = !y4m.Read(picture);
            count += ended ? 0 : 1;
            return !ended;
        }
        for (;;) {
            if (Interrupted())
                thread->RequestStop();
            // Finished first, then an empty queue: nothing more can come.
            const bool finished = thread->HasFinished();
            // `finished` is the state before the Pop. If the loop ends during a Pop that times
            // out, the value is still false, so the side goes round again and collects pictures
            // queued in the meantime.
            if (queue.Pop(picture, finished ? 0 : kInterruptPollMs)) {
                ++count;
                return true;
            }
            if (finished) {
                ended = true;
                return false;
            }
        }
    }

    // May run twice, once from RunCompare and again from the destructor, since `started` is not
    // cleared.
    void Stop() {
        // A side that never started has no loop to wait for.
        if (thread != nullptr && started) {
            thread->RequestStop();
            // Nobody takes pictures any more, so the queue is closed before the unlimited wait; a
            // decoder held up by a full queue could not finish otherwise.
            queue.Close();
            thread->WaitUntilFinished(-1);
        }
    }

    // The thread is declared after the stream, timekeeper and queue it was given, so it is
    // destroyed before them.
    std::unique_ptr<CStream> stream;
    CTimekeeper timekeeper;
    CPictureQueue queue;
    std::unique_ptr<CVideoDecodeThread> thread;
    CY4mReader y4m;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t count = 0;
    bool ended = false;
    bool started = false;
};

const char* CompareName(const CBenchOptions& options) {
    switch (options.compare) {
        case kCompareFFmpeg:
            return "ffmpeg";
        case kCompareStandard:
            return "standard";
        case kCompareFast:
            return "fast";
        default:
            // Any other choice is a Y4M file, named by its path. The pointer belongs to `options`
            // and lasts only as long as it does.
            return options.compareY4m.c_str();
    }
}

std::string FormatPsnr(double psnr) {
    // Identical planes have no error and so an infinite PSNR, printed as a fixed word.
    if (std::isinf(psnr))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

void PrintCompareFrame(std::FILE* out, const CCompareFrame& f) {
    // Times are in 100 ns units, so 5,000,000 prints as 0.500 seconds.
    std::fprintf(out, "frame=%llu type=%s time=%.3f psnr_y=%s psnr_u=%s psnr_v=%s max_diff=%d",
                 static_cast<unsigned long long>(f.index), PictureTypeName(f.pictureType),
                 double(f.time) / 1e7, FormatPsnr(f.psnr[0]).c_str(), FormatPsnr(f.psnr[1]).c_str(),
                 FormatPsnr(f.psnr[2]).c_str(), f.maxDifference);
    if (f.timeDiffers)
        std::fprintf(out, " time_with=%.3f", double(f.timeWith) / 1e7);
    std::fputc('\n', out);
}

void PrintCompareSummary(std::FILE* out, const CCompareSummary& s) {
    std::fprintf(
        out,
        "compare: with=%s frames=%llu count=%llu with_count=%llu mean_y=%s worst_y=%s worst_frame=%lld "
        "threshold=%s below=%llu first_below=",
        s.with.c_str(), static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.count),
        static_cast<unsigned long long>(s.withCount), FormatPsnr(s.meanY).c_str(),
        FormatPsnr(s.worstY).c_str(), static_cast<long long>(s.worstFrame), FormatPsnr(s.threshold).c_str(),
        static_cast<unsigned long long>(s.below));
    // A negative index means that no frame fell below the threshold.
    if (s.firstBelow >= 0)
        std::fprintf(out, "%lld", static_cast<long long>(s.firstBelow));
    else
        std::fputs("none", out);
    std::fprintf(out, " max_diff=%d time_mismatches=%llu\n", s.maxDifference,
                 static_cast<unsigned long long>(s.timeMismatches));
}

// Both sides advance one picture at a time and are paired by position, not by time, so a picture
// missing on one side shifts the pairs after it. Frame lines are printed as the run goes, the
// summary once both sides have stopped.
int RunCompare(const CBenchOptions& options, std::FILE* out, std::FILE* err, CBenchResult* result) {
    CCompareSide first;
    CCompareSide second;
    int status = kBenchDecoded;
    if (!first.OpenDecode(options, options.source, options.decodeMode, options.stats, err, &status))
        return status;
    bool opened = false;
    switch (options.compare) {
        case kCompareFFmpeg:
            // Only the first side is measured, so the statistics describe the decode under test
            // and not the one it is held against.
            opened = second.OpenDecode(options, kFFmpegSource, DecodeMode::kStandard, false, err, &status);
            break;
        case kCompareStandard:
        case kCompareFast:
            // The same source as the first side, so that only the mode differs.
            opened =
                second.OpenDecode(options, first.thread->SelectedSource(),
                                  options.compare == kCompareFast ? DecodeMode::kFast : DecodeMode::kStandard,
                                  false, err, &status);
            break;
        default:
            opened = second.OpenY4m(options.compareY4m, err, &status);
            break;
    }
    if (!opened)
        return status;
    result->source = first.thread->SelectedSource();
    result->width = first.width;
    result->height = first.height;
    // One size is used for both pictures below, so unequal sizes are refused before either side
    // starts.
    if (first.width != second.width || first.height != second.height) {
        std::fprintf(err, "kelvra-bench: cannot compare %ux%u pictures with %ux%u ones\n", first.width,
                     first.height, second.width, second.height);
        return kBenchRefused;
    }
    result->compared = true;
    CCompareSummary& summary = result->compare;
    summary.with = CompareName(options);
    // With no minimum given the summary shows "inf", and a frame counts as below when any sample
    // difference was found.
    summary.threshold = options.haveMinPsnr ? options.minPsnr : std::numeric_limits<double>::infinity();
    summary.worstY = std::numeric_limits<double>::infinity();

    const Clock::time_point start = Clock::now();
    first.Start();
    second.Start();
    CPicture a, b;
    CPicture worstA, worstB;
    double sumMseY = 0;
    const bool limited = options.maxFrames >= 0;
    while (!limited || summary.frames < uint64_t(options.maxFrames)) {
        // Both sides are asked before either answer is tested, so they stay in step. If the first
        // has 10 pictures and the second 12, the eleventh round already counts the second's
        // eleventh, and the loop further down adds the twelfth.
        const bool haveA = first.Next(&a);
        const bool haveB = second.Next(&b);
        if (!haveA || !haveB || Interrupted())
            break;
        const CPictureDifference d = ComparePictures(a, b, first.width, first.height);
        CCompareFrame frame;
        frame.index = summary.frames;
        frame.pictureType = a.pictureType;
        frame.time = a.time;
        frame.timeWith = b.time;
        // The tolerance is 1 ms: 40.0 ms against 40.5 ms passes, 40.0 ms against 42.0 ms is a
        // mismatch.
        frame.timeDiffers = std::llabs(a.time - b.time) > kTimeTolerance;
        std::copy(d.psnr, d.psnr + 3, frame.psnr);
        frame.maxDifference = d.maxDifference;
        PrintCompareFrame(out, frame);
        // Errors are summed instead of PSNR values, because one identical pair would make an
        // average of PSNRs infinite.
        sumMseY += d.mse[0];
        summary.timeMismatches += frame.timeDiffers ? 1 : 0;
        summary.maxDifference = std::max(summary.maxDifference, d.maxDifference);
        // Without a threshold, the first frame that differs at all.
        const bool below = options.haveMinPsnr ? d.psnr[0] < summary.threshold : d.maxDifference != 0;
        // With a minimum given only the luma PSNR decides, so a difference confined to chroma
        // shows in the frame's line but is not counted here.
        if (below) {
            ++summary.below;
            if (summary.firstBelow < 0)
                summary.firstBelow = int64_t(frame.index);
        }
        // The first frame is taken whatever its value, as an infinite PSNR is not less than the
        // infinite start value. After that only a strictly lower one replaces it, so the earliest
        // of equals stays.
        if (summary.worstFrame < 0 || d.psnr[0] < summary.worstY) {
            summary.worstY = d.psnr[0];
            summary.worstFrame = int64_t(frame.index);
            // The pictures are copied only when an image of the worst frame was asked for, as `a`
            // and `b` are overwritten in the next round.
            if (!options.diffPath.empty()) {
                worstA = a;
                worstB = b;
            }
        }
        result->compareFrames.push_back(frame);
        ++summary.frames;
    }
    // Count what is left of each side (unless --frames ended the comparison).
    if (!Interrupted() && !(limited && summary.frames >= uint64_t(options.maxFrames))) {
        // The pictures are thrown away; Next counts them.
        while (first.Next(&a)) {
        }
        while (second.Next(&b)) {
        }
    }
    // Both loops must have ended before their errors and timing figures are read below.
    first.Stop();
    second.Stop();
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    summary.count = first.count;
    summary.withCount = second.count;
    summary.meanY = summary.frames != 0 ? PsnrOfMse(sumMseY / double(summary.frames)) : 0;
    // Replaces the infinite start value, which would read as a perfect match.
    if (summary.frames == 0)
        summary.worstY = 0;
    result->frames = first.count;
    result->streamError = first.thread->GetStreamError(&result->message);
    std::string secondError;
    // A Y4M side has no thread and so no stream error. When both decodes fail, the messages are
    // joined by "; ", the second with the name of its side in front.
    if (second.thread != nullptr && second.thread->GetStreamError(&secondError)) {
        result->streamError = true;
        result->message =
            (result->message.empty() ? "" : result->message + "; ") + summary.with + ": " + secondError;
    }
    if (second.y4m.Truncated())
        std::fprintf(err, "kelvra-bench: %s: the last frame is cut short\n", options.compareY4m.c_str());
    TakeTiming(first.thread.get(), result);
    PrintCompareSummary(out, summary);
    if (!options.diffPath.empty() && summary.worstFrame >= 0) {
        // Four times what would just show the largest difference: the typical ones are far smaller.
        const int worst = result->compareFrames[size_t(summary.worstFrame)].maxDifference;
        // A largest difference of 20 gives 1020 / 20 = 51, and 255 gives 4. A difference of 3
        // would give 340 and is held at 64; identical pictures use 1.
        const int gain = std::clamp(worst > 0 ? 4 * 255 / worst : 1, 1, 64);
        std::string error;
        if (WriteDifferencePng(options.diffPath, worstA, worstB, first.width, first.height, gain, &error)) {
            summary.diffPath = options.diffPath;
            std::fprintf(err, "kelvra-bench: frame %lld into %s (difference times %d)\n",
                         static_cast<long long>(summary.worstFrame), options.diffPath.c_str(), gain);
        } else {
            // An image that cannot be written is reported but leaves the exit status alone.
            std::fprintf(err, "kelvra-bench: %s\n", error.c_str());
        }
    }
    // A broken stream outranks the quality result.
    if (result->streamError)
        return kBenchStreamError;
    // Under a frame limit the sides need not reach their ends, so their counts say nothing.
    // Without a minimum PSNR, differences are reported but do not change the status.
    const bool countsDiffer = !limited && summary.count != summary.withCount;
    if (options.haveMinPsnr && (summary.below != 0 || countsDiffer))
        return kBenchBelowPsnr;
    return kBenchDecoded;
}

}  // namespace

// Runs inside a signal handler, so it may only set flags. The signal is stored first, so that
// whoever sees its reads abandoned also finds Interrupted() true.
void InterruptBench(int signal) {
    interruptSignal = signal;
    if (selectingSource.load())
        abandonReads.store(true);
}

}  // namespace quon

namespace quon {

int RunBench(const CBenchOptions& options, std::FILE* out, std::FILE* err, CBenchResult* resultOut) {
    CBenchResult result;
    std::FILE* y4mFile = nullptr;
    if (options.y4m) {
        y4mFile = options.y4mPath == "-" ? out : std::fopen(options.y4mPath.c_str(), "wb");
        if (y4mFile == nullptr) {
            std::fprintf(err, "kelvra-bench: cannot write %s: %s\n", options.y4mPath.c_str(),
                         std::strerror(errno));
            return kBenchRefused;
        }
    }
    CFrameWriter writer(options.framemd5 ? out : nullptr, y4mFile);
    // In real time a frame or two more may be shown before the stop.
    writer.SetFrameLimit(options.maxFrames);
    int status;
    // A comparison comes before the real-time choice and does not get the writer, which then never
    // learns a size and writes no headers.
    if (options.compare != kCompareNone)
        status = RunCompare(options, out, err, &result);
    else
        status = options.realtime ? RunRealtime(options, &writer, &result, err)
                                  : RunUnpaced(options, &writer, &result, err);
    // A file that a source took but that gave not one picture has not been
    // decoded, with or without a stream error.
    if (status == kBenchDecoded && options.maxFrames != 0 && result.frames == 0 && !Interrupted()) {
        // A run limited to no frames, or interrupted before the first one, is exempt from this.
        result.streamError = true;
        result.message = kNoPictureMessage;
        status = kBenchStreamError;
    }
    if (status != kBenchRefused) {
        // The mode functions have returned and their threads are gone, so the writer is free to
        // use here. Flushing `out` puts the picture lines ahead of the summary when both streams
        // share a terminal.
        writer.Finish();
        std::fflush(out);
        PrintSummary(err, result);
        if (options.stats)
            PrintStats(err, result.stats);
        if (result.streamError)
            std::fprintf(err, "kelvra-bench: %s: %s\n", options.file.c_str(), result.message.c_str());
    }
    // `out` belongs to the caller and stays open, even when the video went to it.
    if (y4mFile != nullptr && y4mFile != out)
        std::fclose(y4mFile);
    if (Interrupted()) {
        result.signal = interruptSignal;
        std::fprintf(err, "kelvra-bench: interrupted by %s\n",
                     result.signal == SIGTERM ? "SIGTERM" : "SIGINT");
        // The shell's convention: SIGINT (2) gives 130 and SIGTERM (15) gives 143. It replaces
        // whatever status the run ended with, a refusal included.
        status = 128 + result.signal;
    }
    // Stored before the JSON is built, which is made from `result`.
    result.status = status;
    if (!options.jsonPath.empty()) {
        const std::string json = BenchJson(options, result) + "\n";
        std::FILE* jsonFile = options.jsonPath == "-" ? out : std::fopen(options.jsonPath.c_str(), "w");
        if (jsonFile == nullptr) {
            // A report that cannot be written gets a message, but the status still describes the
            // decode.
            std::fprintf(err, "kelvra-bench: cannot write %s: %s\n", options.jsonPath.c_str(),
                         std::strerror(errno));
        } else {
            std::fwrite(json.data(), 1, json.size(), jsonFile);
            if (jsonFile != out)
                std::fclose(jsonFile);
            else
                std::fflush(out);
        }
    }
    if (resultOut != nullptr)
        *resultOut = result;
    return status;
}

int BenchMain(int argc, char** argv) {
    // A closed output pipe ends the writes, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    CBenchOptions options;
    std::string error;
    if (!ParseBenchOptions(args, &options, &error)) {
        std::fprintf(stderr, "kelvra-bench: %s\n%s\nRun 'kelvra-bench --help' for more.\n", error.c_str(),
                     kBenchUsage);
        return kBenchUsageError;
    }
    if (options.help) {
        std::fputs(BenchHelp().c_str(), stdout);
        // The flush shows whether the text really went out; a full disk or a closed pipe gives 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.version) {
        std::printf("kelvra-bench %s\n", KELVRA_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The first signal stops decoding, so the timing line and summary are
    // still written; a second one ends the program at once.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The reset applies to each signal by itself: a SIGTERM that follows a SIGINT still reaches
    // the handler once.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return RunBench(options, stdout, stderr);
}

}  // namespace quon
