// Drives kelvra's MPEG-1 video decoder in tests: whole files (system or video
// elementary streams) into collected pictures, and hand-made bits straight into a
// decoder's bit reader for tests of single macroblocks and blocks. Header-only: the
// support library does not link the decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "mpeg/system/video_input.h"
#include "mpeg/video/decoder.h"
#include "pipeline/video_frame.h"
#include "stream/stream.h"

namespace kelvra_test {

// A downstream that copies every delivered frame out, cropped to the picture size,
// as planar Y, Cb, Cr (the order of ffmpeg's yuv420p), and gives the frame back.
class CCollectingDownstream : public quon::IVideoDownstream {
public:
    struct Picture {
        std::vector<uint8_t> yuv;
        int64_t time;
    };

    quon::CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(quon::CVideoFrame* frame) override {
        uint32_t w = 0, h = 0;
        int32_t pitch = 0;
        uint8_t* base = nullptr;
        Picture picture{{}, frame->time};
        if (quon::Lock(frame, &w, &h, &pitch, &base)) {
            const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
            const uint8_t* cr = base + static_cast<size_t>(pitch) * h;
            const uint8_t* cb = cr + static_cast<size_t>(pitch / 2) * h / 2;
            for (uint32_t r = 0; r < height && r < h; ++r)
                picture.yuv.insert(picture.yuv.end(), base + r * pitch, base + r * pitch + width);
            for (const uint8_t* plane : {cb, cr})
                for (uint32_t r = 0; r < ch && r < h / 2; ++r)
                    picture.yuv.insert(picture.yuv.end(), plane + r * (pitch / 2),
                                       plane + r * (pitch / 2) + cw);
            quon::Unlock(frame);
        }
        pictures.push_back(std::move(picture));
        pool.Release(frame);
    }

    quon::CFramePool pool{nullptr};
    uint32_t width = 0;  // crop size, set once the sequence header is known
    uint32_t height = 0;
    std::vector<Picture> pictures;
};

struct DecodeResult {
    bool opened = false;  // a system stream with a video stream, or a video stream, and a sequence header
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<CCollectingDownstream::Picture> pictures;
    std::string error;  // the message of an error raised while decoding, if any
};

// Decodes a whole MPEG-1 system stream or video elementary stream file with
// kelvra's decoder.
inline DecodeResult DecodeFileWithKelvra(const std::string& path) {
    DecodeResult result;
    std::unique_ptr<quon::CStream> stream(quon::CreateFileStream(path.c_str()));
    if (!stream)
        return result;
    quon::CMpegVideoInput input;
    quon::IByteSource* reader = input.Open(stream.get());
    if (reader == nullptr)
        return result;
    CCollectingDownstream downstream;
    {
        quon::CMpeg1VideoDecoder decoder(reader, &downstream);
        try {
            bool more = decoder.DecodeStep();
            result.opened = more;
            result.width = downstream.width = decoder.sequence.horizontalSize;
            result.height = downstream.height = decoder.sequence.verticalSize;
            while (more)
                more = decoder.DecodeStep();
        } catch (const std::exception& e) {
            result.error = e.what();
        }
    }
    result.pictures = std::move(downstream.pictures);
    return result;
}

// Puts `bytes` (the stream from the current position on) into the decoder's bit
// reader as if the source had ended after them, so that no source is ever asked.
inline void LoadBits(quon::CMpeg1VideoDecoder& decoder, const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 4] |= uint32_t{bytes[i]} << (24 - 8 * (i % 4));
    decoder.bitReader.LoadWordsForTesting(words.data(), words.size());
}

// Bits consumed since LoadBits.
inline size_t BitsConsumed(const quon::CMpeg1VideoDecoder& decoder) {
    return decoder.bitReader.BitPosition();
}

}  // namespace kelvra_test
