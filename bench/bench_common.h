// Shared set-up of the decoder micro-benchmarks: the tests' picture kit
// (support/picture_kit.h) with references of noise, fed words through the
// bit reader's test seam, never from a stream.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "support/bit_writer.h"
#include "support/picture_kit.h"

namespace kelvra_bench {

// The bits a kelvra_test::BitWriter wrote, as the bit reader's words.
inline std::vector<uint32_t> Words(kelvra_test::BitWriter& bits) {
    return kelvra_test::WordsOf(bits.Take());
}

struct CDecoderBench : kelvra_test::CPictureKit {
    CDecoderBench(uint32_t mbWidth, uint32_t mbHeight, uint32_t pictureType)
        : CPictureKit(mbWidth, mbHeight, pictureType) {
        slice.quantiserScale = 8;
        std::mt19937 random(7);
        for (quon::CPictureBuffer* p : {past.get(), future.get()})
            for (size_t k = 0; k < size_t{p->width} * p->height; ++k)
                p->y[k] = static_cast<uint8_t>(random());
        for (quon::CPictureBuffer* p : {past.get(), future.get()})
            for (size_t k = 0; k < size_t{p->width} * p->height / 4; ++k)
                p->cb[k] = p->cr[k] = static_cast<uint8_t>(random());
    }

    // Feeds the words to the bit reader, as the end of the data.
    void Load(const std::vector<uint32_t>& data) {
        words = data;
        Rewind();
    }
    // Back to the first word: a copy of the words, small beside decoding them.
    void Rewind() { bitReader.LoadWordsForTesting(words.data(), words.size()); }

    std::vector<uint32_t> words;
};

}  // namespace kelvra_bench
