// Bytes -> the MPEG-1 path as the player runs it: source selection (system
// stream demultiplexer, or a bare video elementary stream, then the
// decoder's first step) and the decode thread's loop, with every frame given
// straight back. Both decoding modes are fuzzed: the last byte chooses one
// (see ModeOf) and stays part of the stream, so that an input the fuzzer
// keeps replays as it is through kelvra-bench in that mode.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/timekeeper.h"
#include "frames/releasing_downstream.h"
#include "fuzz_support.h"
#include "pipeline/decode_thread.h"
#include "pipeline/frame_source.h"
#include "stream/stream.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Shrinks the picture size of every sequence header to at most 352 x 288.
// The decoding loops are the same for every size, but a 4095 x 4095 picture
// costs a 25 MB copy per picture header of a few bytes, which would slow
// the fuzzer down a hundredfold.
void ClampPictureSizes(uint8_t* data, size_t size) {
    for (size_t at = 0; at + 7 <= size; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1 || data[at + 3] != 0xB3)
            continue;
        uint32_t width = (uint32_t(data[at + 4]) << 4) | (data[at + 5] >> 4);
        uint32_t height = (uint32_t(data[at + 5] & 0x0F) << 8) | data[at + 6];
        width %= 353;
        height %= 289;
        data[at + 4] = uint8_t(width >> 4);
        data[at + 5] = uint8_t((width << 4) | (height >> 8));
        data[at + 6] = uint8_t(height);
    }
}

// Wraps the accepted source to count the decode loop's steps.
class CWatchedSource : public quon::IFrameSource {
public:
    CWatchedSource(std::unique_ptr<quon::IFrameSource> inner, size_t inputSize)
        : inner(std::move(inner)), inputSize(inputSize) {}

    bool DecodeStep() override {
        // Every step consumes at least one header or macroblock, i.e. at least
        // one bit of the video data, except a step that stops in front of a
        // start code, which the next step then consumes: two steps per bit
        // of input, plus the synthetic end code, bound any honest run.
        if (++steps > 16 * uint64_t(inputSize) + 1024)
            kelvra_fuzz::ReportHang("MPEG-1 decode loop without progress", steps, inputSize);
        return inner->DecodeStep();
    }
    bool GetPictureSize(uint32_t* width, uint32_t* height) override {
        return inner->GetPictureSize(width, height);
    }
    bool GetFrameRate(quon::CFrameRate* rate) override { return inner->GetFrameRate(rate); }
    void SetRenderFrames(bool render) override { inner->SetRenderFrames(render); }
    bool GetDecodeMilliseconds(uint32_t* milliseconds) override {
        return inner->GetDecodeMilliseconds(milliseconds);
    }

private:
    std::unique_ptr<quon::IFrameSource> inner;
    size_t inputSize;
    uint64_t steps = 0;
};

// The decoder's two modes share the parser but not the inverse DCT, the
// prediction kernels and the saturation. The last byte's lowest bit picks
// one (set: the standard decode): a single mutation turns an input over to
// the other mode.
quon::DecodeMode ModeOf(const uint8_t* data, size_t size) {
    return size > 0 && (data[size - 1] & 1) != 0 ? quon::DecodeMode::kStandard : quon::DecodeMode::kFast;
}

}  // namespace

// One mutation in sixteen keeps whatever size it made, so large pictures are
// still tried, only less often.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 16 != 0)
        ClampPictureSizes(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quon::CMemoryStream stream(data, size);
    // Declared before the decode thread, so its source gives frames back to a live pool.
    quon::CReleasingDownstream sink;
    quon::CTimekeeper timekeeper;
    // Only the MPEG-1 attempt: the Ogg source has a target of its own, and
    // FFmpeg is a dependency, not our code.
    quon::CVideoDecodeThread thread(&sink, &stream, &timekeeper, std::string());
    thread.SetDecodeMode(ModeOf(data, size));
    if (!thread.SelectSource(quon::kMpeg1Source))
        return 0;
    uint32_t width = 0, height = 0;
    thread.GetPictureSize(&width, &height);
    thread.source = std::make_unique<CWatchedSource>(std::move(thread.source), size);
    thread.StartDecoding();
    thread.WaitUntilFinished(-1);
    std::string error;
    thread.GetStreamError(&error);
    thread.ReleaseSources();
    return 0;
}
