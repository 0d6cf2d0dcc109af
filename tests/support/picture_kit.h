// The state that one picture's macroblocks are decoded over, built directly
// (no decoder, no stream): a sequence of a few macroblocks, a picture with
// its own current and reference buffers, a slice, and a bit reader fed
// hand-made bits. Shared by the macroblock, block and motion tests and the
// decoder micro-benchmarks. Header-only: the support library does not link
// the decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mpeg/video/bit_reader.h"
#include "mpeg/video/block.h"
#include "mpeg/video/decoder_state.h"
#include "mpeg/video/dsp.h"
#include "mpeg/video/macroblock.h"
#include "mpeg/video/motion.h"
#include "mpeg/video/picture_store.h"
#include "mpeg/video/tables.h"
#include "support/bit_writer.h"

namespace kelvra_test {

// Bytes in stream order as the bit reader's words.
inline std::vector<uint32_t> WordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 4] |= uint32_t{bytes[i]} << (24 - 8 * (i % 4));
    return words;
}

class CPictureKit {
public:
    CPictureKit(uint32_t mbWidth, uint32_t mbHeight, uint32_t pictureType,
                quon::DecodeMode mode = quon::DecodeMode::kFast)
        : current(std::make_unique<quon::CPictureBuffer>(mbWidth * 16, mbHeight * 16)),
          past(std::make_unique<quon::CPictureBuffer>(mbWidth * 16, mbHeight * 16)),
          future(std::make_unique<quon::CPictureBuffer>(mbWidth * 16, mbHeight * 16)) {
        sequence.mode = mode;
        sequence.dsp = &quon::VideoDspFor(mode);
        // The default matrices, as a sequence header without its own leaves them.
        std::memcpy(sequence.intraMatrix, quon::defaultIntraMatrix, sizeof sequence.intraMatrix);
        std::memset(sequence.nonIntraMatrix, quon::defaultNonIntraValue, sizeof sequence.nonIntraMatrix);
        sequence.horizontalSize = mbWidth * 16;
        sequence.verticalSize = mbHeight * 16;
        sequence.mbWidth = mbWidth;
        sequence.mbHeight = mbHeight;
        picture.pictureCodingType = pictureType;
        picture.currentPicture = current.get();
        picture.pastPicture = past.get();
        picture.futurePicture = future.get();
        // As the picture and slice headers leave them.
        picture.previousAddress = -1;
        macroblock.macroblockAddress = -1;
        macroblock.lastIntraAddress = -2;
        slice.quantiserScale = 1;
        macroblock.forwardPredictor = macroblock.backwardPredictor = {0, 0};
        SetF(1, 1);
    }

    // forward_f_code and backward_f_code.
    void SetF(uint32_t forwardFCode, uint32_t backwardFCode) {
        picture.forwardRSize = forwardFCode - 1;
        picture.forwardF = 1u << picture.forwardRSize;
        picture.backwardRSize = backwardFCode - 1;
        picture.backwardF = 1u << picture.backwardRSize;
    }

    // The bits (the stream from the current position on) as if the source
    // had ended after them, so that no source is ever asked.
    void Load(const std::vector<uint8_t>& bytes) {
        const std::vector<uint32_t> words = WordsOf(bytes);
        bitReader.LoadWordsForTesting(words.data(), words.size());
    }
    void Load(BitWriter& w) { Load(w.Take()); }
    // Bits consumed since Load.
    size_t BitsConsumed() const { return bitReader.BitPosition(); }

    // The macroblock, block and motion stages over this state.
    bool DecodeMacroblock() {
        return quon::DecodeMacroblock(bitReader, sequence, picture, slice, macroblock, *sequence.dsp);
    }
    void DecodeBlock(int32_t index) {
        quon::DecodeBlock(bitReader, sequence, slice, macroblock, *sequence.dsp, index);
    }
    int32_t DecodeBlockCoefficients(int32_t index, int32_t* lastNonZero) {
        return quon::DecodeBlockCoefficients(bitReader, sequence, slice, macroblock, index, lastNonZero);
    }
    quon::CReconstruction Reconstruction() const {
        return {picture, sequence.mbWidth, *sequence.dsp, sequence.mode};
    }

    static void Fill(quon::CPictureBuffer& p, uint8_t y, uint8_t cb, uint8_t cr) {
        std::memset(p.y, y, size_t{p.width} * p.height);
        std::memset(p.cb, cb, size_t{p.width} * p.height / 4);
        std::memset(p.cr, cr, size_t{p.width} * p.height / 4);
    }
    // Every sample a function of its position, so that shifted reads show.
    template <typename F>
    static void Pattern(quon::CPictureBuffer& p, F f) {
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x)
                p.y[y * p.width + x] = f(x, y, 0);
        for (uint32_t y = 0; y < p.height / 2; ++y)
            for (uint32_t x = 0; x < p.width / 2; ++x) {
                p.cb[y * p.width / 2 + x] = f(x, y, 1);
                p.cr[y * p.width / 2 + x] = f(x, y, 2);
            }
    }

    quon::CSequenceState sequence;
    quon::CPictureState picture;
    quon::CSliceState slice;
    quon::CMacroblockState macroblock;
    quon::CBitReader bitReader{nullptr};
    std::unique_ptr<quon::CPictureBuffer> current;
    std::unique_ptr<quon::CPictureBuffer> past;
    std::unique_ptr<quon::CPictureBuffer> future;
};

}  // namespace kelvra_test
