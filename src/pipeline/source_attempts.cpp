// The three sources behind one interface, tried in this order.
#include <algorithm>
#include <memory>

#include "base/error.h"
#include "base/thread.h"
#include "ffmpeg/ffmpeg_source.h"
#include "mpeg/system/video_input.h"
#include "mpeg/video/decoder.h"
#include "ogg/theora_source.h"
#include "pipeline/frame_source.h"
#include "pipeline/mpeg1_frame_source.h"

namespace quon {

// The results are string literals, so a caller may keep the pointer and must not free it. A value
// without a case of its own, kNoSource included, gives "none".
const char* SourceName(SourceKind kind) {
    switch (kind) {
        case kMpeg1Source:
            return "mpeg1";
        case kTheoraSource:
            return "theora";
        case kFFmpegSource:
            return "ffmpeg";
        default:
            return "none";
    }
}

const char* DecodeModeName(DecodeMode mode) {
    return mode == DecodeMode::kFast ? "fast" : "standard";
}

namespace {

// Adapts the Theora source to IFrameSource by holding it as a member and forwarding to it.
// Construction and opening are separate steps: OpenTheora calls Open on the member and hands the
// object out only when that succeeds.
class CTheoraFrameSource : public IFrameSource {
public:
    CTheoraFrameSource(CStream* stream, IVideoDownstream* downstream) : theoraSource(stream, downstream) {}
    bool DecodeStep() override { return theoraSource.DecodeFrame(); }
    bool GetPictureSize(uint32_t* width, uint32_t* height) override {
        return theoraSource.GetPictureSize(width, height);
    }
    bool GetFrameRate(CFrameRate* rate) override { return theoraSource.GetFrameRate(rate); }
    bool GetPictureFormat(CPictureFormat* format) override { return theoraSource.GetPictureFormat(format); }
    void SetRenderFrames(bool render) override { theoraSource.renderFrames = render; }
    bool GetDecodeMilliseconds(uint32_t* milliseconds) override {
        *milliseconds = theoraSource.decodeMilliseconds;
        return true;
    }
    bool GetDuration(int64_t* duration) override { return theoraSource.GetDuration(duration); }
    bool CanSeek() override { return true; }
    // The inner Seek takes both the picture number and the time; its second argument says to go by
    // time, hence the negated byPicture. On failure `result` is left as it was, because it is
    // filled only after the inner call succeeds.
    bool Seek(const CSeekTarget& target, CSeekResult* result) override {
        int64_t reached = -1;
        bool clamped = false;
        if (!theoraSource.Seek(target.picture, !target.byPicture, target.time, &reached, &clamped))
            return false;
        CFrameRate rate{};
        theoraSource.GetFrameRate(&rate);
        result->picture = reached;
        // The time reported belongs to the picture actually reached, worked out from its number
        // and the rate; it is not the time that was asked for.
        result->time = PictureTime(reached, rate);
        result->clamped = clamped;
        return true;
    }

    COggTheoraSource theoraSource;
};

// Null means the source did not accept the stream; the half-made source is destroyed on that
// return.
std::unique_ptr<IFrameSource> OpenTheora(const CSourceContext& context) {
    auto source = std::make_unique<CTheoraFrameSource>(context.stream, context.downstream);
    if (!source->theoraSource.Open())
        return nullptr;
    return source;
}

// The same adapter for the FFmpeg source. Rate and format come back by value here, so those two
// getters have no failure to report and return true.
class CFFmpegFrameSource : public IFrameSource {
public:
    CFFmpegFrameSource(IVideoDownstream* downstream, CStream* stream, const std::string* fileName)
        : ffmpegSource(downstream, stream, fileName) {}
    bool DecodeStep() override { return ffmpegSource.DecodeFrame(); }
    bool GetPictureSize(uint32_t* width, uint32_t* height) override {
        return ffmpegSource.GetPictureSize(width, height);
    }
    bool GetFrameRate(CFrameRate* rate) override {
        *rate = ffmpegSource.GetFrameRate();
        return true;
    }
    bool GetPictureFormat(CPictureFormat* format) override {
        *format = ffmpegSource.GetPictureFormat();
        return true;
    }
    std::string CodecName() override { return ffmpegSource.codecName; }
    void SetRenderFrames(bool render) override { ffmpegSource.renderFrames = render; }
    bool GetDuration(int64_t* duration) override { return ffmpegSource.GetDuration(duration); }
    bool CanSeek() override { return true; }
    bool Seek(const CSeekTarget& target, CSeekResult* result) override {
        int64_t reached = -1;
        bool clamped = false;
        if (!ffmpegSource.Seek(target.picture, !target.byPicture, target.time, &reached, &clamped))
            return false;
        result->picture = reached;
        // As for Theora, the time is derived from the picture reached.
        result->time = PictureTime(reached, ffmpegSource.GetFrameRate());
        result->clamped = clamped;
        return true;
    }

    CFFmpegSource ffmpegSource;
};

// Fails in two ways: a refusal text left by Open is thrown as a CError, so its reason reaches the
// caller, while an empty one gives null like the other openers. The abandon flag is set before
// Open so that it is already in place while the file is being opened.
std::unique_ptr<IFrameSource> OpenFFmpeg(const CSourceContext& context) {
    auto source = std::make_unique<CFFmpegFrameSource>(context.downstream, context.stream, context.fileName);
    source->ffmpegSource.abandon = context.abandon;
    if (!source->ffmpegSource.Open()) {
        if (!source->ffmpegSource.refusal.empty())
            throw CError(source->ffmpegSource.refusal);
        return nullptr;
    }
    return source;
}

std::unique_ptr<IFrameSource> OpenMpeg1(const CSourceContext& context) {
    return OpenMpeg1Source(context);
}

}  // namespace

// Zero asks for an automatic count: the usable cores, but no more than kDefaultDecodeThreads. With
// 2 usable cores the automatic count is thus at most 2. A count given explicitly may exceed the
// cores; only kMaxThreads limits it.
uint32_t DecodeThreads(uint32_t asked) {
    if (asked == 0)
        asked = std::min(UsableCores(), kDefaultDecodeThreads);
    return std::min(asked, CMpeg1VideoDecoder::kMaxThreads);
}

// Pairs each kind with its opener. The openers share one signature, so the list can be walked
// without knowing the concrete source types.
std::vector<CSourceAttempt> DefaultSourceAttempts() {
    return {{kMpeg1Source, OpenMpeg1}, {kTheoraSource, OpenTheora}, {kFFmpegSource, OpenFFmpeg}};
}

}  // namespace quon
