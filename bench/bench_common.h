// Shared set-up of the decoder micro-benchmarks: a decoder with picture buffers of
// its own, fed words through the bit reader's test seam, never from a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "frames/video_frame.h"
#include "mpeg/video/block.h"
#include "mpeg/video/decoder.h"
#include "mpeg/video/motion.h"
#include "support/bit_writer.h"

namespace kelvra_bench {

class CNullDownstream : public quon::IVideoDownstream {
public:
    quon::CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(quon::CVideoFrame* frame) override { pool.Release(frame); }
    quon::CFramePool pool{nullptr};
};

// The bits a kelvra_test::BitWriter wrote, as the bit reader's words.
inline std::vector<uint32_t> Words(kelvra_test::BitWriter& bits) {
    const std::vector<uint8_t> bytes = bits.Take();
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 4] |= uint32_t{bytes[i]} << (24 - 8 * (i % 4));
    return words;
}

struct CDecoderBench {
    CDecoderBench(uint32_t mbWidth, uint32_t mbHeight, uint32_t pictureType)
        : decoder(std::make_unique<quon::CMpeg1VideoDecoder>(nullptr, &downstream)),
          current(mbWidth * 16, mbHeight * 16),
          past(mbWidth * 16, mbHeight * 16),
          future(mbWidth * 16, mbHeight * 16) {
        quon::CMpeg1VideoDecoder& d = *decoder;
        d.sequence.mbWidth = mbWidth;
        d.sequence.mbHeight = mbHeight;
        d.picture.pictureCodingType = pictureType;
        d.picture.currentPicture = &current;
        d.picture.pastPicture = &past;
        d.picture.futurePicture = &future;
        d.slice.quantiserScale = 8;
        std::mt19937 random(7);
        for (quon::CPictureBuffer* p : {&past, &future})
            for (size_t k = 0; k < size_t{p->width} * p->height; ++k)
                p->y[k] = static_cast<uint8_t>(random());
        for (quon::CPictureBuffer* p : {&past, &future})
            for (size_t k = 0; k < size_t{p->width} * p->height / 4; ++k)
                p->cb[k] = p->cr[k] = static_cast<uint8_t>(random());
    }

    quon::CReconstruction Reconstruction() const {
        return {decoder->picture, decoder->sequence.mbWidth, *decoder->dsp};
    }

    // Feeds the words to the decoder's bit reader, as the end of the data.
    void Load(const std::vector<uint32_t>& data) {
        words = data;
        Rewind();
    }
    // Back to the first word: a copy of the words, small beside decoding them.
    void Rewind() { decoder->bitReader.LoadWordsForTesting(words.data(), words.size()); }

    CNullDownstream downstream;
    std::unique_ptr<quon::CMpeg1VideoDecoder> decoder;
    quon::CPictureBuffer current, past, future;
    std::vector<uint32_t> words;
};

}  // namespace kelvra_bench
