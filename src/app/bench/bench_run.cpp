#include "app/bench/bench_run.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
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

#include "app/bench/bench_compare.h"
#include "app/bench/bench_many.h"
#include "app/bench/bench_output.h"
#include "app/bench/bench_progress.h"
#include "app/bench/bench_seek.h"
#include "app/bench/bench_sink.h"
#include "app/bench/bench_writer.h"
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

// Atomic, not volatile sig_atomic_t: the signal may land on any thread, and
// the main thread and the seeks' stop checks read it.
std::atomic<int> interruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
// Set with a signal during source selection, which runs on this thread: the
// file's reads then end, so that a scan through gigabytes without a pack stops
// at once. Not later: a decode that runs dry would report a cut stream.
std::atomic<bool> selectingSource{false};
std::atomic<bool> abandonReads{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

// Runs a source selection with signals abandoning its reads.
template <typename Select>
bool WhileSelecting(Select select) {
    selectingSource.store(true);
    const bool selected = select();
    selectingSource.store(false);
    return selected;
}

bool Interrupted() {
    return interruptSignal.load() != 0;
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
        reason = std::strerror(EISDIR);
    } else if (!kind.empty()) {
        reason = "not a regular file (" + kind + ")";
    } else {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            reason = std::strerror(errno);
        else
            ::close(fd);
    }
    return "cannot open " + path + ": " + reason;
}

// Says why the run fails, on `err` and in the JSON; the last reason given
// is the one of the exit status.
void Fail(std::FILE* err, CBenchResult* result, const std::string& reason) {
    StopBenchProgress();
    std::fprintf(err, "kelvra-bench: %s\n", reason.c_str());
    result->error = reason;
}

// What a run writes into.
struct CBenchOutputs {
    CBenchInputs inputs;  // never written
    CBenchOutput stdOut;
    CBenchOutput y4m;  // --y4m=PATH
};

bool UsesStdout(const CBenchOptions& options) {
    return options.framemd5 || (options.y4m && options.y4mPath == "-") || options.jsonPath == "-" ||
           options.compare != kCompareNone;
}

// Before anything is opened: why the outputs asked for must not be written.
std::string CheckOutputs(const CBenchOptions& options, const CBenchOutputs& outputs, std::FILE* out) {
    // Appending to the input (">>") would also feed the decoder its own output.
    if (UsesStdout(options) && outputs.inputs.ContainsFile(::fileno(out)))
        return "standard output: Output same as Input";
    const struct {
        const char* option;
        std::string path;
        BenchOutputKind kind;
    } paths[] = {
        {"--y4m", options.y4m && options.y4mPath != "-" ? options.y4mPath : "", kY4mOutput},
        {"--json", options.jsonPath != "-" ? options.jsonPath : "", kJsonOutput},
        {"--diff", options.diffPath, kPngOutput},
    };
    for (const auto& p : paths) {
        if (p.path.empty())
            continue;
        std::string reason = CheckOutputPath(p.option, p.path, p.kind, outputs.inputs);
        if (!reason.empty())
            return reason;
    }
    return {};
}

// Once a source has accepted the file, so that a refused run leaves no empty file behind.
bool OpenOutputs(const CBenchOptions& options, CBenchOutputs* outputs, std::FILE* err, CBenchResult* result) {
    std::string error;
    if (options.y4m && options.y4mPath != "-" &&
        !outputs->y4m.Open(options.y4mPath, outputs->inputs, &error)) {
        Fail(err, result, error);
        return false;
    }
    return true;
}

void PrintSummary(std::FILE* err, const CBenchResult& result) {
    const double fps = result.seconds > 0 ? double(result.frames) / result.seconds : 0.0;
    std::fprintf(err, "source=%s size=%ux%u frames=%llu seconds=%.3f fps=%.1f\n", SourceName(result.source),
                 result.width, result.height, static_cast<unsigned long long>(result.frames), result.seconds,
                 fps);
}

// With the reason of the last source tried, when it gave one.
void PrintRefused(std::FILE* err, CBenchResult* result, const std::string& file, const std::string& reason) {
    Fail(err, result, file + ": no source accepts this file" + (reason.empty() ? "" : ": " + reason));
}

void TakeTiming(CVideoDecodeThread* thread, CBenchResult* result) {
    result->timingLine = thread->GetTimingLine();
    thread->GetTimingFigures(&result->elapsedMilliseconds, &result->decodeMilliseconds);
    if (thread->measuring)
        result->stats = SummarizeMeasures(thread->Measures());
}

// Waits for the decode loop, passing a signal on as a stop.
void WaitForDecoding(CVideoDecodeThread* thread) {
    while (!thread->WaitUntilFinished(kInterruptPollMs)) {
        if (Interrupted())
            thread->RequestStop();
    }
}

// Unpaced: the decode thread hands every frame to the sink.
int RunUnpaced(const CBenchOptions& options, CFrameWriter* writer, CBenchOutputs* outputs,
               CBenchResult* result, std::FILE* err) {
    std::unique_ptr<CStream> stream(CountingStream(CreateFileStream(options.file.c_str(), &abandonReads)));
    if (stream == nullptr) {
        Fail(err, result, CannotOpen(options.file));
        return kBenchRefused;
    }
    CTimekeeper timekeeper;
    CBenchSink sink(writer);
    CVideoDecodeThread thread(&sink, stream.get(), &timekeeper, options.file);
    thread.SetDecodeMode(options.decodeMode);
    thread.SetDecodeThreads(options.threads);
    // Only a start seeks; otherwise the index's scan would be the run's work
    // too, beside the decode it times.
    thread.SetIndexAhead(options.haveStart);
    thread.abandon = &abandonReads;
    if (!WhileSelecting([&] { return thread.SelectSource(options.source); })) {
        if (!Interrupted())
            PrintRefused(err, result, options.file, thread.refusal);
        return kBenchRefused;
    }
    if (!OpenOutputs(options, outputs, err, result))
        return kBenchRefused;
    result->started = true;
    result->source = thread.SelectedSource();
    thread.GetPictureSize(&result->width, &result->height);
    writer->SetPictureSize(result->width, result->height);
    CFrameRate rate{};
    if (thread.GetFrameRate(&rate))
        writer->SetFrameRate(rate);
    CPictureFormat format;
    if (thread.GetPictureFormat(&format))
        writer->SetPictureFormat(format);
    sink.SetFrameLimit(options.maxFrames, &thread);
    thread.SetMeasuring(options.stats);
    int64_t duration = 0;
    if (thread.GetDuration(&duration))
        result->duration = duration;

    const Clock::time_point start = Clock::now();
    timekeeper.ResetTimeBase();
    NoteBenchDecoding();
    if (options.haveStart && options.maxFrames != 0 &&
        !SeekToStart(options, &thread, &sink, writer, err, result)) {
        thread.ReleaseSources();
        return kBenchStreamError;
    }
    if (options.maxFrames != 0 &&
        !(options.maxFrames > 0 && sink.FramesDelivered() >= uint64_t(options.maxFrames))) {
        thread.StartDecoding();
        WaitForDecoding(&thread);
    }
    sink.Drain();
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result->frames = sink.FramesDelivered();
    result->streamError = thread.GetStreamError(&result->message);
    TakeTiming(&thread, result);
    thread.ReleaseSources();
    return result->streamError ? kBenchStreamError : kBenchDecoded;
}

// Real time: the player's controller and renderer on a headless display.
int RunRealtime(const CBenchOptions& options, CFrameWriter* writer, CBenchOutputs* outputs,
                CBenchResult* result, std::FILE* err) {
    CDisplaySurface display;
    CHeadlessPresenter presenter;
    display.Initialize(&presenter);
    CPlaybackController controller(&display);
    controller.rendererFactory = [writer](CDisplaySurface* surface, CTimekeeper* timekeeper) {
        return new CBenchRenderer(surface, timekeeper, writer);
    };
    std::unique_ptr<CStream> probe(CreateFileStream(options.file.c_str()));
    if (probe == nullptr) {
        Fail(err, result, CannotOpen(options.file));
        return kBenchRefused;
    }
    probe.reset();
    controller.abandon = &abandonReads;
    controller.SetDecodeThreads(options.threads);
    if (!WhileSelecting(
            [&] { return controller.Open(options.file, true, options.source, options.decodeMode); })) {
        if (!Interrupted())
            PrintRefused(err, result, options.file, controller.refusal);
        return kBenchRefused;
    }
    if (!OpenOutputs(options, outputs, err, result))
        return kBenchRefused;
    result->started = true;
    result->source = controller.SelectedSource();
    controller.GetPictureSize(&result->width, &result->height);
    writer->SetPictureSize(result->width, result->height);
    CFrameRate rate{};
    if (controller.GetFrameRate(&rate))
        writer->SetFrameRate(rate);
    CPictureFormat format;
    if (controller.GetPictureFormat(&format))
        writer->SetPictureFormat(format);
    auto* renderer = static_cast<CBenchRenderer*>(controller.renderer);
    if (controller.decodeThread != nullptr)
        controller.decodeThread->SetMeasuring(options.stats);

    const Clock::time_point start = Clock::now();
    NoteBenchDecoding();
    if (options.maxFrames != 0) {
        controller.Start();
        // Until decoding has ended and the renderer has shown all it holds.
        for (;;) {
            if (Interrupted() || writer->Failed())
                break;
            if (options.maxFrames > 0 && renderer->FramesDrawn() >= uint64_t(options.maxFrames))
                break;
            if (controller.HasDecodingEnded() && renderer->QueuedFrames() == 0)
                break;
            renderer->WaitForDraw(kInterruptPollMs);
        }
    }
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result->streamError = controller.GetStreamError(&result->message);
    if (CVideoDecodeThread* thread = controller.decodeThread) {
        // The figures of the loop's timing line, before Close takes the thread.
        thread->RequestStop();
        if (thread->WaitUntilFinished(2000))
            TakeTiming(thread, result);
    }
    controller.Close();
    result->frames = writer->Frames();
    return result->streamError ? kBenchStreamError : kBenchDecoded;
}

// One side of a comparison: a decode into a picture queue, or a Y4M file.
class CCompareSide {
public:
    CCompareSide() : queue(kCompareQueueDepth) {}
    ~CCompareSide() { Stop(); }

    // False with a message on `err` (and the status to end with).
    // The first side's reads count as the run's progress.
    bool OpenDecode(const CBenchOptions& options, SourceKind only, DecodeMode mode, bool measure, bool first,
                    std::FILE* err, CBenchResult* result, int* status) {
        CStream* file = CreateFileStream(options.file.c_str(), &abandonReads);
        stream.reset(first ? CountingStream(file) : file);
        if (stream == nullptr) {
            Fail(err, result, CannotOpen(options.file));
            *status = kBenchRefused;
            return false;
        }
        thread = std::make_unique<CVideoDecodeThread>(&queue, stream.get(), &timekeeper, options.file);
        thread->SetDecodeMode(mode);
        thread->SetDecodeThreads(options.threads);
        // A comparison never seeks (a start is refused with it).
        thread->SetIndexAhead(false);
        thread->SetMeasuring(measure);
        thread->abandon = &abandonReads;
        if (!WhileSelecting([&] { return thread->SelectSource(only); })) {
            if (Interrupted()) {
                *status = kBenchRefused;
                return false;
            }
            Fail(err, result,
                 options.file + ": no source accepts this file" +
                     (only == kFFmpegSource ? " through FFmpeg" : ""));
            *status = kBenchRefused;
            return false;
        }
        thread->GetPictureSize(&width, &height);
        queue.SetPictureSize(width, height);
        return true;
    }

    bool OpenY4m(const std::string& path, std::FILE* err, CBenchResult* result, int* status) {
        std::string error;
        if (!y4m.Open(path, &error)) {
            Fail(err, result, error);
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

    void Stop() {
        // A side that never started has no loop to wait for.
        if (thread != nullptr && started) {
            thread->RequestStop();
            queue.Close();
            thread->WaitUntilFinished(-1);
        }
    }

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
            return options.compareY4m.c_str();
    }
}

// A side as the --diff picture names it.
std::string SideLabel(SourceKind source, DecodeMode mode) {
    std::string label = SourceName(source);
    if (source == kMpeg1Source)
        label += std::string(" ") + DecodeModeName(mode);
    return label;
}

std::string FormatPsnr(double psnr) {
    if (std::isinf(psnr))
        return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}

// "none" for -1.
std::string FormatFrame(int64_t frame) {
    return frame >= 0 ? std::to_string(frame) : "none";
}

void PrintCompareFrame(CBenchOutput* out, const CCompareFrame& f) {
    out->Print("frame=%llu type=%s time=%.3f psnr_y=%s psnr_u=%s psnr_v=%s max_diff=%d",
               static_cast<unsigned long long>(f.index), PictureTypeName(f.pictureType), double(f.time) / 1e7,
               FormatPsnr(f.psnr[0]).c_str(), FormatPsnr(f.psnr[1]).c_str(), FormatPsnr(f.psnr[2]).c_str(),
               f.maxDifference);
    if (f.timeDiffers)
        out->Print(" time_with=%.3f", double(f.timeWith) / 1e7);
    out->Write("\n", 1);
}

// The frames that differ at all; the threshold's figures only when there is one.
void PrintCompareSummary(CBenchOutput* out, const CCompareSummary& s) {
    out->Print(
        "compare: with=%s frames=%llu count=%llu with_count=%llu mean_y=%s worst_y=%s worst_frame=%lld "
        "differ=%llu first_differ=%s",
        s.with.c_str(), static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.count),
        static_cast<unsigned long long>(s.withCount), FormatPsnr(s.meanY).c_str(),
        FormatPsnr(s.worstY).c_str(), static_cast<long long>(s.worstFrame),
        static_cast<unsigned long long>(s.differ), FormatFrame(s.firstDiffer).c_str());
    if (s.haveThreshold)
        out->Print(" threshold=%s below=%llu first_below=%s", FormatPsnr(s.threshold).c_str(),
                   static_cast<unsigned long long>(s.below), FormatFrame(s.firstBelow).c_str());
    out->Print(" max_diff=%d time_mismatches=%llu\n", s.maxDifference,
               static_cast<unsigned long long>(s.timeMismatches));
}

int RunCompare(const CBenchOptions& options, CBenchOutputs* outputs, std::FILE* err, CBenchResult* result) {
    CCompareSide first;
    CCompareSide second;
    CBenchOutput* out = &outputs->stdOut;
    int status = kBenchDecoded;
    if (!first.OpenDecode(options, options.source, options.decodeMode, options.stats, true, err, result,
                          &status))
        return status;
    const SourceKind source = first.thread->SelectedSource();
    const bool modes = options.compare == kCompareStandard || options.compare == kCompareFast;
    if (modes && source != kMpeg1Source) {
        // Another source has one way of decoding: it would be compared with itself.
        Fail(err, result,
             std::string("--compare=") + CompareName(options) + " compares the MPEG-1 decoder's modes, but " +
                 options.file + " is decoded by the " + SourceName(source) + " source");
        return kBenchRefused;
    }
    bool opened = false;
    std::string secondLabel;
    switch (options.compare) {
        case kCompareFFmpeg:
            opened = second.OpenDecode(options, kFFmpegSource, DecodeMode::kStandard, false, false, err,
                                       result, &status);
            secondLabel = SideLabel(kFFmpegSource, DecodeMode::kStandard);
            break;
        case kCompareStandard:
        case kCompareFast:
            // The same source as the first side, so that only the mode differs.
            opened = second.OpenDecode(
                options, source, options.compare == kCompareFast ? DecodeMode::kFast : DecodeMode::kStandard,
                false, false, err, result, &status);
            secondLabel = SideLabel(
                source, options.compare == kCompareFast ? DecodeMode::kFast : DecodeMode::kStandard);
            break;
        default:
            opened = second.OpenY4m(options.compareY4m, err, result, &status);
            secondLabel = options.compareY4m.substr(options.compareY4m.find_last_of('/') + 1);
            break;
    }
    if (!opened)
        return status;
    result->source = source;
    result->width = first.width;
    result->height = first.height;
    if (first.width != second.width || first.height != second.height) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "cannot compare %ux%u pictures with %ux%u ones", first.width,
                      first.height, second.width, second.height);
        Fail(err, result, reason);
        return kBenchRefused;
    }
    result->started = true;
    result->compared = true;
    CCompareSummary& summary = result->compare;
    summary.with = CompareName(options);
    summary.haveThreshold = options.haveMinPsnr;
    summary.threshold = options.haveMinPsnr ? options.minPsnr : std::numeric_limits<double>::infinity();
    summary.worstY = std::numeric_limits<double>::infinity();

    const Clock::time_point start = Clock::now();
    NoteBenchDecoding();
    first.Start();
    second.Start();
    CPicture a, b;
    CPicture worstA, worstB;
    double sumMseY = 0;
    const bool limited = options.maxFrames >= 0;
    while (!limited || summary.frames < uint64_t(options.maxFrames)) {
        const bool haveA = first.Next(&a);
        const bool haveB = second.Next(&b);
        if (!haveA || !haveB || Interrupted() || out->Failed())
            break;
        const CPictureDifference d = ComparePictures(a, b, first.width, first.height);
        CCompareFrame frame;
        frame.index = summary.frames;
        frame.pictureType = a.pictureType;
        frame.time = a.time;
        frame.timeWith = b.time;
        frame.timeDiffers = std::llabs(a.time - b.time) > kTimeTolerance;
        std::copy(d.psnr, d.psnr + 3, frame.psnr);
        frame.maxDifference = d.maxDifference;
        PrintCompareFrame(out, frame);
        sumMseY += d.mse[0];
        summary.timeMismatches += frame.timeDiffers ? 1 : 0;
        summary.maxDifference = std::max(summary.maxDifference, d.maxDifference);
        if (d.maxDifference != 0) {
            ++summary.differ;
            if (summary.firstDiffer < 0)
                summary.firstDiffer = int64_t(frame.index);
        }
        if (options.haveMinPsnr && d.psnr[0] < summary.threshold) {
            ++summary.below;
            if (summary.firstBelow < 0)
                summary.firstBelow = int64_t(frame.index);
        }
        if (summary.worstFrame < 0 || d.psnr[0] < summary.worstY) {
            summary.worstY = d.psnr[0];
            summary.worstFrame = int64_t(frame.index);
            if (!options.diffPath.empty()) {
                worstA = a;
                worstB = b;
            }
        }
        result->compareFrames.push_back(frame);
        ++summary.frames;
        NoteBenchFrame();
    }
    // Count what is left of each side (unless --frames, a signal or a failed write ended the comparison).
    if (!Interrupted() && !out->Failed() && !(limited && summary.frames >= uint64_t(options.maxFrames))) {
        while (first.Next(&a)) {
        }
        while (second.Next(&b)) {
        }
    }
    first.Stop();
    second.Stop();
    StopBenchProgress();
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    summary.count = first.count;
    summary.withCount = second.count;
    summary.meanY = summary.frames != 0 ? PsnrOfMse(sumMseY / double(summary.frames)) : 0;
    if (summary.frames == 0)
        summary.worstY = 0;
    result->frames = first.count;
    result->streamError = first.thread->GetStreamError(&result->message);
    std::string secondError;
    if (second.thread != nullptr && second.thread->GetStreamError(&secondError)) {
        result->streamError = true;
        result->message =
            (result->message.empty() ? "" : result->message + "; ") + summary.with + ": " + secondError;
    }
    if (second.y4m.Truncated())
        std::fprintf(err, "kelvra-bench: %s: the last frame is cut short\n", options.compareY4m.c_str());
    TakeTiming(first.thread.get(), result);
    PrintCompareSummary(out, summary);
    if (!options.diffPath.empty() && summary.worstFrame >= 0 && !out->Failed()) {
        // Four times what would just show the largest difference: the typical ones are far smaller.
        const int worst = result->compareFrames[size_t(summary.worstFrame)].maxDifference;
        const int gain = std::clamp(worst > 0 ? 4 * 255 / worst : 1, 1, 64);
        const std::string labels[3] = {"A: " + SideLabel(source, options.decodeMode), "B: " + secondLabel,
                                       "|A-B| x" + std::to_string(gain)};
        CBenchOutput png;
        std::string error;
        if (png.Open(options.diffPath, outputs->inputs, &error)) {
            if (!WriteDifferencePng(&png, worstA, worstB, first.width, first.height, gain, labels, &error))
                error = png.Failed() ? png.Reason() : "cannot write " + options.diffPath + ": " + error;
            else if (!png.Close())
                error = png.Reason();
        }
        if (!error.empty()) {
            result->writeFailed = true;
            Fail(err, result, error);
        } else {
            summary.diffPath = options.diffPath;
            std::fprintf(err, "kelvra-bench: frame %lld into %s (difference times %d)\n",
                         static_cast<long long>(summary.worstFrame), options.diffPath.c_str(), gain);
        }
    }
    if (result->streamError)
        return kBenchStreamError;
    const bool countsDiffer = !limited && summary.count != summary.withCount;
    if (options.haveMinPsnr && (summary.below != 0 || countsDiffer)) {
        result->error = summary.below != 0 ? std::to_string(summary.below) +
                                                 " frames below --min-psnr=" + FormatPsnr(summary.threshold) +
                                                 ", the first frame " + std::to_string(summary.firstBelow)
                                           : "the sides have " + std::to_string(summary.count) + " and " +
                                                 std::to_string(summary.withCount) + " frames";
        return kBenchBelowPsnr;
    }
    return kBenchDecoded;
}

// Writes all of `text` into `fd`; a reader that went away is no error of the run.
void WriteReport(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// Into the report of a run of many files, or as a line on a terminal.
void StartProgress(const CBenchOptions& options, std::FILE* err) {
    if (options.reportFd >= 0) {
        const int fd = options.reportFd;
        StartBenchProgress(
            [fd] {
                const CBenchProgress now = BenchProgressNow();
                if (!now.decoding)
                    return;
                char line[80];
                std::snprintf(line, sizeof line, "P %llu %lld %lld\n",
                              static_cast<unsigned long long>(now.frames), static_cast<long long>(now.bytes),
                              static_cast<long long>(now.size));
                WriteReport(fd, line);
            },
            nullptr);
        return;
    }
    if (options.quiet || !::isatty(::fileno(err)))
        return;
    const Clock::time_point start = Clock::now();
    auto drawn = std::make_shared<bool>(false);
    StartBenchProgress(
        [err, start, drawn, name = options.file] {
            const CBenchProgress now = BenchProgressNow();
            if (!now.decoding)
                return;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::fprintf(
                err, "\r%s\033[K",
                FormatProgressLine(name, now.frames, seconds > 0 ? double(now.frames) / seconds : 0.0,
                                   seconds, now.size > 0 ? double(now.bytes) / double(now.size) : -1.0)
                    .c_str());
            std::fflush(err);
            *drawn = true;
        },
        [err, drawn] {
            if (*drawn) {
                std::fputs("\r\033[K", err);
                std::fflush(err);
            }
        });
}

}  // namespace

int BenchInterruptSignal() {
    return interruptSignal.load();
}

void InterruptBench(int signal) {
    interruptSignal.store(signal);
    if (selectingSource.load())
        abandonReads.store(true);
}

}  // namespace quon

namespace quon {

int RunBench(const CBenchOptions& options, std::FILE* out, std::FILE* err, CBenchResult* resultOut) {
    CBenchResult result;
    CBenchOutputs outputs;
    outputs.inputs.Add(options.file);
    if (options.compare == kCompareY4m)
        outputs.inputs.Add(options.compareY4m);
    outputs.stdOut.UseStream(out, "standard output");
    const std::string refusal = CheckOutputs(options, outputs, out);
    if (!refusal.empty()) {
        Fail(err, &result, refusal);
        result.status = kBenchUsageError;
        if (resultOut != nullptr)
            *resultOut = result;
        return kBenchUsageError;
    }
    // Into a pipe a line a write, so that a reader that has read enough
    // (head -12) ends decoding at the next line, not a buffer later.
    struct stat info {};
    if ((options.framemd5 || options.compare != kCompareNone) && ::fstat(::fileno(out), &info) == 0 &&
        (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        std::setvbuf(out, nullptr, _IOLBF, 0);
    CFrameWriter writer(options.framemd5 ? &outputs.stdOut : nullptr, !options.y4m ? nullptr
                                                                      : options.y4mPath == "-"
                                                                          ? &outputs.stdOut
                                                                          : &outputs.y4m);
    // In real time a frame or two more may be shown before the stop.
    writer.SetFrameLimit(options.maxFrames);
    ResetBenchProgress();
    StartProgress(options, err);
    int status;
    if (options.seekCheck != 0)
        status = RunSeekCheck(options, &outputs.stdOut, err, &result);
    else if (options.compare != kCompareNone)
        status = RunCompare(options, &outputs, err, &result);
    else
        status = options.realtime ? RunRealtime(options, &writer, &outputs, &result, err)
                                  : RunUnpaced(options, &writer, &outputs, &result, err);
    StopBenchProgress();
    // A file that a source took but that gave not one picture has not been
    // decoded, with or without a stream error.
    if (status == kBenchDecoded && options.maxFrames != 0 && result.frames == 0 && !Interrupted()) {
        result.streamError = true;
        result.message = kNoPictureMessage;
        status = kBenchStreamError;
    }
    bool brokenPipe = false;
    if (result.started) {
        writer.Finish();
        // Flushed and closed first, so that a full disk counts like any failed write.
        outputs.y4m.Close();
        outputs.stdOut.Close();
        PrintSummary(err, result);
        if (options.stats)
            PrintStats(err, result.stats);
        if (result.streamError)
            Fail(err, &result, options.file + ": " + result.message);
        else if (status == kBenchBelowPsnr)
            std::fprintf(err, "kelvra-bench: %s\n", result.error.c_str());
        for (const CBenchOutput* output : {&outputs.stdOut, &outputs.y4m}) {
            if (!output->Failed())
                continue;
            // A reader that went away ends the run quietly, as for any program in a pipe.
            if (output->Failure() == EPIPE) {
                brokenPipe = true;
                result.error = output->Reason();
            } else if (!result.writeFailed) {
                Fail(err, &result, output->Reason());
            }
            result.writeFailed = true;
        }
        if (result.writeFailed)
            status = kBenchWriteError;
    }
    if (Interrupted()) {
        result.signal = interruptSignal.load();
        const char* name = result.signal == SIGTERM ? "SIGTERM" : "SIGINT";
        std::fprintf(err, "kelvra-bench: interrupted by %s\n", name);
        result.error = std::string("interrupted by ") + name;
        status = 128 + result.signal;
    } else if (brokenPipe) {
        status = kBenchBrokenPipe;
    }
    result.status = status;
    if (!options.jsonPath.empty()) {
        const std::string json = BenchJson(options, result) + "\n";
        CBenchOutput file;
        CBenchOutput* to = &outputs.stdOut;
        std::string error;
        if (options.jsonPath != "-") {
            to = &file;
            if (!file.Open(options.jsonPath, outputs.inputs, &error))
                to = nullptr;
        }
        if (to != nullptr) {
            to->Write(json.data(), json.size());
            if (!to->Close())
                error = to->Reason();
        }
        if (!error.empty()) {
            const bool pipe = to != nullptr && to->Failure() == EPIPE;
            if (!pipe)
                std::fprintf(err, "kelvra-bench: %s\n", error.c_str());
            // A signal's status stands: the run was ended from outside.
            if (status < 128)
                status = pipe ? kBenchBrokenPipe : kBenchWriteError;
        }
    }
    if (options.reportFd >= 0)
        WriteReport(options.reportFd, "J " + BenchJson(options, result) + "\n");
    if (resultOut != nullptr)
        *resultOut = result;
    return status;
}

namespace {

// Ends as a program does whose reader went away: by SIGPIPE (141 in a shell).
int EndByBrokenPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    std::raise(SIGPIPE);
    return kBenchBrokenPipe;
}

int FlushStdout() {
    if (std::fflush(stdout) == 0)
        return 0;
    return errno == EPIPE ? EndByBrokenPipe() : kBenchWriteError;
}

}  // namespace

int BenchMain(int argc, char** argv) {
    // A closed output pipe fails a write instead of ending the process at
    // once, so that decoding stops and the timing line is still written;
    // then the process ends by SIGPIPE all the same.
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
        return FlushStdout();
    }
    if (options.version) {
        std::printf("kelvra-bench %s\n", KELVRA_VERSION);
        return FlushStdout();
    }
    // The first signal stops decoding, so the timing line and summary are
    // still written; a second one ends the program at once.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    if (IsManyFileRun(options))
        return RunManyBench(options, "/proc/self/exe");
    const int status = RunBench(options, stdout, stderr);
    return status == kBenchBrokenPipe ? EndByBrokenPipe() : status;
}

}  // namespace quon
