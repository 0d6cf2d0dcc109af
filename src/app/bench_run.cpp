#include "app/bench_run.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

#include "app/bench_sink.h"
#include "app/bench_writer.h"
#include "app/playback_controller.h"
#include "base/timekeeper.h"
#include "pipeline/decode_thread.h"
#include "stream/stream.h"

namespace quon {

namespace {

using Clock = std::chrono::steady_clock;

struct CRunResult {
    SourceKind source = kNoSource;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frames = 0;
    double seconds = 0;
    bool streamError = false;
    std::string message;
};

void PrintSummary(std::FILE* err, const CRunResult& result) {
    const double fps = result.seconds > 0 ? double(result.frames) / result.seconds : 0.0;
    std::fprintf(err, "source=%s size=%ux%u frames=%llu seconds=%.3f fps=%.1f\n", SourceName(result.source),
                 result.width, result.height, static_cast<unsigned long long>(result.frames), result.seconds,
                 fps);
}

// Unpaced: the decode thread hands every frame to the sink.
int RunUnpaced(const CBenchOptions& options, CFrameWriter* writer, CRunResult* result, std::FILE* err) {
    std::unique_ptr<CStream> stream(CreateFileStream(options.file.c_str()));
    if (stream == nullptr) {
        std::fprintf(err, "kelvra-bench: %s: cannot open this file\n", options.file.c_str());
        return kBenchRefused;
    }
    CTimekeeper timekeeper;
    CBenchSink sink(writer);
    CVideoDecodeThread thread(&sink, stream.get(), &timekeeper, options.file);
    thread.SetExactDecoding(options.exact);
    if (!thread.SelectSource(options.source)) {
        std::fprintf(err, "kelvra-bench: %s: no source accepts this file\n", options.file.c_str());
        return kBenchRefused;
    }
    result->source = thread.SelectedSource();
    thread.GetPictureSize(&result->width, &result->height);
    writer->SetPictureSize(result->width, result->height);
    CFrameRate rate{};
    if (thread.GetFrameRate(&rate))
        writer->SetFrameRate(rate);
    sink.SetFrameLimit(options.maxFrames, &thread);

    const Clock::time_point start = Clock::now();
    timekeeper.ResetTimeBase();
    if (options.maxFrames != 0) {
        thread.StartDecoding();
        thread.WaitUntilFinished(-1);
    }
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result->frames = sink.FramesDelivered();
    result->streamError = thread.GetStreamError(&result->message);
    thread.ReleaseSources();
    return result->streamError ? kBenchStreamError : kBenchDecoded;
}

// Real time: the player's controller and renderer on a headless display.
int RunRealtime(const CBenchOptions& options, CFrameWriter* writer, CRunResult* result, std::FILE* err) {
    CDisplaySurface display;
    CHeadlessPresenter presenter;
    display.Initialize(&presenter);
    CPlaybackController controller(&display);
    controller.rendererFactory = [writer](CDisplaySurface* surface, CTimekeeper* timekeeper) {
        return new CBenchRenderer(surface, timekeeper, writer);
    };
    std::unique_ptr<CStream> probe(CreateFileStream(options.file.c_str()));
    if (probe == nullptr) {
        std::fprintf(err, "kelvra-bench: %s: cannot open this file\n", options.file.c_str());
        return kBenchRefused;
    }
    probe.reset();
    if (!controller.Open(options.file, true, options.source, options.exact)) {
        std::fprintf(err, "kelvra-bench: %s: no source accepts this file\n", options.file.c_str());
        return kBenchRefused;
    }
    result->source = controller.SelectedSource();
    controller.GetPictureSize(&result->width, &result->height);
    writer->SetPictureSize(result->width, result->height);
    CFrameRate rate{};
    if (controller.GetFrameRate(&rate))
        writer->SetFrameRate(rate);
    auto* renderer = static_cast<CBenchRenderer*>(controller.renderer);

    const Clock::time_point start = Clock::now();
    if (options.maxFrames != 0) {
        controller.Start();
        // Until decoding has ended and the renderer has shown all it holds.
        for (;;) {
            if (options.maxFrames > 0 && renderer->FramesDrawn() >= uint64_t(options.maxFrames))
                break;
            if (controller.HasDecodingEnded() && renderer->QueuedFrames() == 0)
                break;
            renderer->WaitForDraw(20);
        }
    }
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result->streamError = controller.GetStreamError(&result->message);
    controller.Close();
    result->frames = writer->Frames();
    return result->streamError ? kBenchStreamError : kBenchDecoded;
}

}  // namespace

int RunBench(const CBenchOptions& options, std::FILE* out, std::FILE* err) {
    std::FILE* y4mFile = nullptr;
    if (options.y4m) {
        y4mFile = options.y4mPath == "-" ? out : std::fopen(options.y4mPath.c_str(), "wb");
        if (y4mFile == nullptr) {
            std::fprintf(err, "kelvra-bench: %s: cannot write this file\n", options.y4mPath.c_str());
            return kBenchRefused;
        }
    }
    CFrameWriter writer(options.framemd5 ? out : nullptr, y4mFile);
    // In real time a frame or two more may be shown before the stop.
    writer.SetFrameLimit(options.maxFrames);
    CRunResult result;
    const int status = options.realtime ? RunRealtime(options, &writer, &result, err)
                                        : RunUnpaced(options, &writer, &result, err);
    if (status != kBenchRefused) {
        writer.Finish();
        std::fflush(out);
        PrintSummary(err, result);
        if (result.streamError)
            std::fprintf(err, "kelvra-bench: %s: %s\n", options.file.c_str(), result.message.c_str());
    }
    if (y4mFile != nullptr && y4mFile != out)
        std::fclose(y4mFile);
    return status;
}

int BenchMain(int argc, char** argv) {
    // A closed output pipe ends the writes, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    CBenchOptions options;
    std::string error;
    if (!ParseBenchOptions(args, &options, &error)) {
        std::fprintf(stderr, "kelvra-bench: %s\n%s\n", error.c_str(), kBenchUsage);
        return kBenchUsageError;
    }
    return RunBench(options, stdout, stderr);
}

}  // namespace quon
