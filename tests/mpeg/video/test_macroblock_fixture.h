// The state of one picture of a few macroblocks (support/picture_kit.h), with
// the code words and views of its pictures that the macroblock, block and
// motion tests share.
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
#include "support/picture_kit.h"

namespace kelvra_test {

constexpr uint32_t kI = quon::kIPicture, kP = quon::kPPicture, kB = quon::kBPicture, kD = quon::kDPicture;

// Appends a code word written as the standard prints it ("0000 0011 001").
inline BitWriter& Code(BitWriter& w, const char* bits) {
    for (; *bits; ++bits)
        if (*bits == '0' || *bits == '1')
            w.Bits(static_cast<uint32_t>(*bits - '0'), 1);
    return w;
}

class CPictureDecoderFixture : public CPictureKit {
public:
    using CPictureKit::CPictureKit;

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
};

}  // namespace kelvra_test
