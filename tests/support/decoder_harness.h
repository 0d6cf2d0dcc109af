// Drives kelvra's MPEG-1 video decoder in tests: whole files (system or video
// elementary streams) into collected pictures. Header-only: the support library
// does not link the decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frames/video_frame.h"
#include "mpeg/system/video_input.h"
#include "mpeg/video/decoder.h"
#include "pipeline/frame_source.h"
#include "stream/stream.h"
#include "support/recording_downstream.h"

namespace kelvra_test {

struct DecodeResult {
    bool opened = false;  // a system stream with a video stream, or a video stream, and a sequence header
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<CDeliveredFrame> pictures;  // cropped to the picture size
    std::string error;                      // the message of an error raised while decoding, if any
};

// Decodes a whole MPEG-1 system stream or video elementary stream file with
// kelvra's decoder in `mode` (each test says which it tests); `returning`
// sees each frame before it goes back to the pool.
inline DecodeResult DecodeFileWithKelvra(
    const std::string& path, quon::DecodeMode mode,
    const std::function<void(quon::CVideoFrame*, quon::CFramePool*)>& returning = {}) {
    DecodeResult result;
    std::unique_ptr<quon::CStream> stream(quon::CreateFileStream(path.c_str()));
    if (!stream)
        return result;
    quon::CMpegVideoInput input;
    quon::IByteSource* reader = input.Open(stream.get());
    if (reader == nullptr)
        return result;
    CRecordingDownstream downstream;
    downstream.returning = returning;
    {
        quon::CMpeg1VideoDecoder decoder(
            reader, &downstream,
            mode == quon::DecodeMode::kFast ? &quon::VideoDsp() : &quon::ExactVideoDsp());
        try {
            bool more = decoder.DecodeStep();
            result.opened = more;
            decoder.PictureSize(&result.width, &result.height);
            downstream.cropWidth = result.width;
            downstream.cropHeight = result.height;
            while (more)
                more = decoder.DecodeStep();
        } catch (const std::exception& e) {
            result.error = e.what();
        }
    }
    result.pictures = std::move(downstream.delivered);
    return result;
}

}  // namespace kelvra_test
