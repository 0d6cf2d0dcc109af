// Drives kelvra's MPEG-1 video decoder in tests over a system stream or a
// video elementary stream, in memory or in a file, step by step or to its
// end: a downstream records each delivered frame (its time, its size, which
// picture it showed by temporal reference and, where asked, a planar copy)
// and gives it straight back. Header-only: the support library does not link
// the decoder.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "frames/video_frame.h"
#include "mpeg/system/video_input.h"
#include "mpeg/video/decoder.h"
#include "pipeline/frame_source.h"
#include "stream/stream.h"
#include "support/recording_downstream.h"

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

// Records frames in display order with the temporal reference of the picture
// each one shows; copies of the pictures only where copyPictures is set.
class CDisplayOrderDownstream : public CRecordingDownstream {
public:
    explicit CDisplayOrderDownstream(IFrameSurfaceMaker* surfaces = nullptr)
        : CRecordingDownstream(surfaces) {
        copyPictures = false;
    }

    // After every step and at every delivery: the picture whose header was
    // parsed last is the one the newest buffer and its frame were taken for.
    void AfterStep() {
        if (decoder->PicturesStarted() == started)
            return;
        started = decoder->PicturesStarted();
        const CPictureBuffer* current = decoder->Picture().currentPicture;
        if (current->frame != nullptr)
            frameTemporalReference[current->frame] = decoder->Picture().temporalReference;
    }

    std::vector<uint32_t> Order() const {
        std::vector<uint32_t> out;
        for (const CDeliveredFrame& d : delivered)
            out.push_back(d.temporalReference);
        return out;
    }

    CMpeg1VideoDecoder* decoder = nullptr;

protected:
    void Take(CVideoFrame* frame) override {
        // Each frame shows the picture it was taken for when that picture
        // started, whichever picture the decoder is at now.
        AfterStep();
        const uint32_t tr = frameTemporalReference.at(frame);
        CRecordingDownstream::Take(frame);
        delivered.back().temporalReference = tr;
    }

private:
    std::map<const CVideoFrame*, uint32_t> frameTemporalReference;
    uint64_t started = 0;
};

// Members are declared in the order of the pipeline's teardown, reversed:
// the decoder goes first, then the video input, the pool and the stream.
struct DecoderUnderTest {
    // `surfaces` (may be null) makes the pool's frames.
    explicit DecoderUnderTest(std::unique_ptr<CStream> source, IFrameSurfaceMaker* surfaces = nullptr,
                              quon::DecodeMode mode = quon::DecodeMode::kFast)
        : stream(std::move(source)), downstream(surfaces) {
        IByteSource* bytes = stream != nullptr ? input.Open(stream.get()) : nullptr;
        if (bytes == nullptr)
            return;
        decoder = std::make_unique<CMpeg1VideoDecoder>(bytes, &downstream, mode);
        downstream.decoder = decoder.get();
        decoder->pictureStarted = [this] { downstream.AfterStep(); };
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

struct DecodeResult {
    bool opened = false;  // a system stream with a video stream, or a video stream, and a sequence header
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<CDeliveredFrame> pictures;  // cropped to the picture size
    std::string error;                      // the message of an error raised while decoding, if any
};

// Decodes a whole MPEG-1 system stream or video elementary stream file in
// `mode` (each test says which it tests); `returning` sees each frame before
// it goes back to the pool.
inline DecodeResult DecodeFileWithKelvra(
    const std::string& path, quon::DecodeMode mode,
    const std::function<void(quon::CVideoFrame*, quon::CFramePool*)>& returning = {}) {
    DecodeResult result;
    DecoderUnderTest t(std::unique_ptr<CStream>(quon::CreateFileStream(path.c_str())), nullptr, mode);
    if (t.decoder == nullptr)
        return result;
    t.downstream.copyPictures = true;
    t.downstream.returning = returning;
    try {
        bool more = t.Step();
        result.opened = more;
        t.decoder->PictureSize(&result.width, &result.height);
        t.downstream.cropWidth = result.width;
        t.downstream.cropHeight = result.height;
        while (more)
            more = t.Step();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    t.decoder.reset();
    result.pictures = std::move(t.downstream.delivered);
    return result;
}

}  // namespace kelvra_test
