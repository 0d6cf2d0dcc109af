// A decoder set up for one picture of a few macroblocks, with its own current and
// reference pictures, fed hand-made bits; shared by the macroblock, block and motion tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mpeg/video/block.h"
#include "mpeg/video/macroblock.h"
#include "mpeg/video/motion.h"
#include "support/bit_writer.h"
#include "support/decoder_harness.h"

namespace kelvra_test {

constexpr uint32_t kI = quon::kIPicture, kP = quon::kPPicture, kB = quon::kBPicture, kD = quon::kDPicture;

// Appends a code word written as the standard prints it ("0000 0011 001").
inline BitWriter& Code(BitWriter& w, const char* bits) {
    for (; *bits; ++bits)
        if (*bits == '0' || *bits == '1')
            w.Bits(static_cast<uint32_t>(*bits - '0'), 1);
    return w;
}

class CPictureDecoderFixture {
public:
    CPictureDecoderFixture(uint32_t mbWidth, uint32_t mbHeight, uint32_t pictureType)
        : decoder(std::make_unique<quon::CMpeg1VideoDecoder>(nullptr, &downstream)),
          current(std::make_unique<quon::CPictureBuffer>(mbWidth * 16, mbHeight * 16)),
          past(std::make_unique<quon::CPictureBuffer>(mbWidth * 16, mbHeight * 16)),
          future(std::make_unique<quon::CPictureBuffer>(mbWidth * 16, mbHeight * 16)) {
        quon::CMpeg1VideoDecoder& d = *decoder;
        d.sequence.horizontalSize = mbWidth * 16;
        d.sequence.verticalSize = mbHeight * 16;
        d.sequence.mbWidth = mbWidth;
        d.sequence.mbHeight = mbHeight;
        d.picture.pictureCodingType = pictureType;
        d.picture.currentPicture = current.get();
        d.picture.pastPicture = past.get();
        d.picture.futurePicture = future.get();
        // As the picture and slice headers leave them.
        d.macroblock.previousAddress = -1;
        d.macroblock.macroblockAddress = -1;
        d.macroblock.lastIntraAddress = -2;
        d.slice.quantiserScale = 1;
        d.macroblock.forwardPredictor = d.macroblock.backwardPredictor = {0, 0};
        SetF(1, 1);
    }

    // forward_f_code and backward_f_code.
    void SetF(uint32_t forwardFCode, uint32_t backwardFCode) {
        decoder->picture.forwardRSize = forwardFCode - 1;
        decoder->picture.forwardF = 1u << decoder->picture.forwardRSize;
        decoder->picture.backwardRSize = backwardFCode - 1;
        decoder->picture.backwardF = 1u << decoder->picture.backwardRSize;
    }

    void Load(BitWriter& w) { LoadBits(*decoder, w.Take()); }

    // The block and motion stages over this decoder's state.
    void DecodeBlock(int32_t index) {
        quon::CMpeg1VideoDecoder& d = *decoder;
        quon::DecodeBlock(d.bitReader, d.sequence, d.slice, d.macroblock, *d.dsp, index);
    }
    int32_t DecodeBlockCoefficients(int32_t index, int32_t* lastNonZero) {
        quon::CMpeg1VideoDecoder& d = *decoder;
        return quon::DecodeBlockCoefficients(d.bitReader, d.sequence, d.slice, d.macroblock, index,
                                             lastNonZero);
    }
    quon::CReconstruction Reconstruction() const {
        return {decoder->picture, decoder->sequence.mbWidth, *decoder->dsp};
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

    // The 16 x 16 luminance area and both 8 x 8 chrominance areas of macroblock `a`
    // (in a picture mbWidth wide), in that order.
    static std::vector<uint8_t> Macroblock(const quon::CPictureBuffer& p, uint32_t a) {
        const uint32_t mbWidth = p.width / 16;
        const uint32_t x = (a % mbWidth) * 16, y = (a / mbWidth) * 16;
        std::vector<uint8_t> out;
        for (uint32_t r = 0; r < 16; ++r)
            out.insert(out.end(), &p.y[(y + r) * p.width + x], &p.y[(y + r) * p.width + x + 16]);
        for (const uint8_t* plane : {p.cb, p.cr})
            for (uint32_t r = 0; r < 8; ++r)
                out.insert(out.end(), &plane[(y / 2 + r) * p.width / 2 + x / 2],
                           &plane[(y / 2 + r) * p.width / 2 + x / 2 + 8]);
        return out;
    }

    CRecordingDownstream downstream;
    std::unique_ptr<quon::CMpeg1VideoDecoder> decoder;
    std::unique_ptr<quon::CPictureBuffer> current;
    std::unique_ptr<quon::CPictureBuffer> past;
    std::unique_ptr<quon::CPictureBuffer> future;
};

}  // namespace kelvra_test
