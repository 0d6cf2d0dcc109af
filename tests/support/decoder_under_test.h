// A decoder over a system stream or a video elementary stream in memory or in
// a file, with a downstream
// that records each delivered frame: its time, its size and which picture it
// showed (by temporal reference), and gives the frame straight back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "frames/video_frame.h"
#include "mpeg/system/video_input.h"
#include "mpeg/video/decoder.h"
#include "stream/stream.h"

namespace kelvra_test {

using quon::CError;
using quon::CFramePool;
using quon::CMemoryStream;
using quon::CMpeg1VideoDecoder;
using quon::CMpegVideoInput;
using quon::CPictureBuffer;
using quon::CStream;
using quon::CVideoFrame;
using quon::IByteSource;
using quon::IFrameSurfaceMaker;
using quon::IVideoDownstream;

struct Delivery {
    uint32_t temporalReference;
    int64_t time;
    uint32_t width;
    uint32_t height;
};

class CDisplayOrderDownstream : public IVideoDownstream {
public:
    explicit CDisplayOrderDownstream(IFrameSurfaceMaker* surfaces = nullptr) : pool(surfaces) {}

    CFramePool* GetFramePool() override { return &pool; }

    void DeliverFrame(CVideoFrame* frame) override {
        // The picture being delivered is currentPicture: a B picture itself,
        // or the reference that the decoder has just moved on.
        AfterStep();
        const CPictureBuffer* picture = decoder->Picture().currentPicture;
        const bool reference =
            picture == decoder->Picture().pastPicture || picture == decoder->Picture().futurePicture;
        const uint32_t tr =
            reference ? referenceTemporalReference.at(picture) : decoder->Picture().temporalReference;
        delivered.push_back({tr, frame->time, frame->width, frame->height});
        if (inspect)
            inspect(frame);
        pool.Release(frame);
    }

    // After every step and at every delivery: a picture that has just become
    // the newest reference was the one whose header was parsed last.
    void AfterStep() {
        if (decoder->Picture().futurePicture != lastFuture) {
            lastFuture = decoder->Picture().futurePicture;
            if (lastFuture != nullptr)
                referenceTemporalReference[lastFuture] = decoder->Picture().temporalReference;
        }
    }

    std::vector<uint32_t> Order() const {
        std::vector<uint32_t> out;
        for (const Delivery& d : delivered)
            out.push_back(d.temporalReference);
        return out;
    }
    std::vector<int64_t> Times() const {
        std::vector<int64_t> out;
        for (const Delivery& d : delivered)
            out.push_back(d.time);
        return out;
    }

    CFramePool pool;
    CMpeg1VideoDecoder* decoder = nullptr;
    std::vector<Delivery> delivered;
    std::function<void(CVideoFrame*)> inspect;

private:
    std::map<const CPictureBuffer*, uint32_t> referenceTemporalReference;
    const CPictureBuffer* lastFuture = nullptr;
};

// Members are declared in the order of the pipeline's teardown, reversed:
// the decoder goes first, then the video input, the pool and the stream.
struct DecoderUnderTest {
    explicit DecoderUnderTest(std::unique_ptr<CStream> source, IFrameSurfaceMaker* surfaces = nullptr)
        : stream(std::move(source)), downstream(surfaces) {
        IByteSource* bytes = stream != nullptr ? input.Open(stream.get()) : nullptr;
        if (bytes == nullptr)
            return;
        decoder = std::make_unique<CMpeg1VideoDecoder>(bytes, &downstream);
        downstream.decoder = decoder.get();
    }
    explicit DecoderUnderTest(const std::vector<uint8_t>& systemStream,
                              IFrameSurfaceMaker* surfaces = nullptr)
        : DecoderUnderTest(std::make_unique<CMemoryStream>(systemStream), surfaces) {}

    bool Step() {
        const bool more = decoder->DecodeStep();
        downstream.AfterStep();
        ++steps;
        return more;
    }
    // Steps until the end; the message of an error, or "" at a clean end.
    std::string RunToEnd(int limit = 1000000) {
        try {
            while (steps < limit && Step()) {
            }
        } catch (const CError& e) {
            return e.what();
        }
        return steps < limit ? "" : "did not end";
    }

    std::unique_ptr<CStream> stream;
    CDisplayOrderDownstream downstream;
    CMpegVideoInput input;
    std::unique_ptr<CMpeg1VideoDecoder> decoder;
    int steps = 0;
};

}  // namespace kelvra_test
