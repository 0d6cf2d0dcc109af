// Shared set-up of the decoder micro-benchmarks: a decoder with picture buffers of
// its own, fed from a word buffer the benchmark fills, never from a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "mpeg/video/decoder.h"
#include "pipeline/video_frame.h"

namespace kelvra_bench {

class CNullDownstream : public quon::IVideoDownstream {
public:
    quon::CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(quon::CVideoFrame* frame) override { pool.Release(frame); }
    quon::CFramePool pool{nullptr};
};

// Appends bits most significant first.
class CBits {
public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            current = (current << 1) | ((value >> i) & 1u);
            if (++used == 32) {
                words.push_back(current);
                current = 0;
                used = 0;
            }
        }
    }
    size_t BitCount() const { return words.size() * 32 + static_cast<size_t>(used); }
    std::vector<uint32_t> Finish() {
        if (used != 0)
            Put(0, 32 - used);
        return words;
    }

private:
    std::vector<uint32_t> words;
    uint32_t current = 0;
    int used = 0;
};

struct CDecoderBench {
    CDecoderBench(uint32_t mbWidth, uint32_t mbHeight, uint32_t pictureType)
        : decoder(std::make_unique<quon::CMpeg1VideoDecoder>(nullptr, &downstream)),
          current(mbWidth * 16, mbHeight * 16),
          past(mbWidth * 16, mbHeight * 16),
          future(mbWidth * 16, mbHeight * 16) {
        quon::CMpeg1VideoDecoder& d = *decoder;
        d.mbWidth = mbWidth;
        d.mbHeight = mbHeight;
        d.pictureCodingType = pictureType;
        d.currentPicture = &current;
        d.pastPicture = &past;
        d.futurePicture = &future;
        d.quantiserScale = 8;
        std::mt19937 random(7);
        for (quon::CPictureBuffer* p : {&past, &future})
            for (size_t k = 0; k < size_t{p->width} * p->height; ++k)
                p->y[k] = static_cast<uint8_t>(random());
        for (quon::CPictureBuffer* p : {&past, &future})
            for (size_t k = 0; k < size_t{p->width} * p->height / 4; ++k)
                p->cb[k] = p->cr[k] = static_cast<uint8_t>(random());
    }

    // Puts the words at the start of the decoder's buffer, as the end of the data.
    void Load(const std::vector<uint32_t>& words) {
        std::copy(words.begin(), words.end(), decoder->wordBuffer);
        decoder->wordBuffer[words.size()] = 0;
        decoder->wordBuffer[words.size() + 1] = quon::CBitReader::kSequenceEndCode;
        wordCount = static_cast<int32_t>(words.size());
        Rewind();
    }
    void Rewind() {
        quon::CBitReader& r = decoder->bitReader;
        r.wordPointer = decoder->wordBuffer;
        r.bitOffset = 0;
        r.wordsRemaining = wordCount;
        r.endOfData = true;
        r.Reload();
    }

    CNullDownstream downstream;
    std::unique_ptr<quon::CMpeg1VideoDecoder> decoder;
    quon::CPictureBuffer current, past, future;
    int32_t wordCount = 0;
};

}  // namespace kelvra_bench
