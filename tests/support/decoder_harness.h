// Drives kelvra's MPEG-1 video decoder in tests: whole files through the system
// demultiplexer into collected pictures, and hand-made bits straight into a decoder's
// bit reader for tests of single macroblocks and blocks. Header-only: the support
// library does not link the decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "mpeg/system/demux.h"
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
    bool opened = false;  // a system stream with a video stream and a sequence header
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<CCollectingDownstream::Picture> pictures;
    std::string error;  // the message of an error raised while decoding, if any
};

// Decodes a whole MPEG-1 system stream file with kelvra's decoder, in its
// exact mode when `exact` is set.
inline DecodeResult DecodeFileWithKelvra(const std::string& path, bool exact = false) {
    DecodeResult result;
    std::unique_ptr<quon::CStream> stream(quon::CreateFileStream(path.c_str()));
    if (!stream)
        return result;
    quon::CMpegSystemDemux demux(stream.get());
    if (!demux.ParseSystemHeader())
        return result;
    quon::CMpegVideoStreamReader* reader = demux.OpenVideoStream();
    if (reader == nullptr)
        return result;
    CCollectingDownstream downstream;
    {
        quon::CMpeg1VideoDecoder decoder(reader, &downstream);
        decoder.SetExactDecoding(exact);
        try {
            bool more = decoder.DecodeStep();
            result.opened = more;
            result.width = downstream.width = decoder.horizontalSize;
            result.height = downstream.height = decoder.verticalSize;
            while (more)
                more = decoder.DecodeStep();
        } catch (const std::exception& e) {
            result.error = e.what();
        }
    }
    result.pictures = std::move(downstream.pictures);
    return result;
}

// Puts `bytes` (the stream from the current position on) into the decoder's word
// buffer as if the source had ended after them, with the end-of-data marker words
// behind, so that no source is ever asked for data.
inline void LoadBits(quon::CMpeg1VideoDecoder& decoder, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> padded = bytes;
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    const size_t words = padded.size() / 4;
    for (size_t i = 0; i < words; ++i)
        decoder.wordBuffer[i] = (uint32_t{padded[4 * i]} << 24) | (uint32_t{padded[4 * i + 1]} << 16) |
                                (uint32_t{padded[4 * i + 2]} << 8) | padded[4 * i + 3];
    decoder.wordBuffer[words] = 0;
    decoder.wordBuffer[words + 1] = quon::CBitReader::kSequenceEndCode;
    quon::CBitReader& r = decoder.bitReader;
    r.wordPointer = decoder.wordBuffer;
    r.bitOffset = 0;
    r.wordsRemaining = static_cast<int32_t>(words);
    r.endOfData = true;
    r.Reload();
}

// Bits consumed since LoadBits.
inline size_t BitsConsumed(const quon::CMpeg1VideoDecoder& decoder) {
    return static_cast<size_t>(decoder.bitReader.wordPointer - decoder.wordBuffer) * 32 +
           static_cast<size_t>(decoder.bitReader.bitOffset);
}

}  // namespace kelvra_test
