// Slice and macroblock layer: address increments with skipped macroblocks, the
// macroblock type, quantiser changes, motion codes and vectors, the coded block
// pattern, and for each of the six blocks its decoding and reconstruction.
#include <algorithm>

#include "base/error.h"
#include "mpeg/video/decoder.h"
#include "mpeg/video/vlc_tables.h"

namespace quon {

namespace {

constexpr bool FitsBytes(const std::array<CVlcEntry, 2048>& table) {
    for (const CVlcEntry& e : table)
        if (e.value < -128 || e.value > 127 || e.length < 0 || e.length > 127)
            return false;
    return true;
}
static_assert(FitsBytes(vlc::addressIncrementTable) && FitsBytes(vlc::motionCodeTable));

MacroblockTypeEntry Copy(const CMacroblockType& t) {
    return {t.quant, t.motionForward, t.motionBackward, t.pattern, t.intra, t.length};
}

}  // namespace

void CMpeg1VideoDecoder::BuildMacroblockTables() {
    // Every value and length fits a signed byte (checked above).
    auto compact = [](const CVlcEntry& e) {
        return CompactVlcEntry{static_cast<int8_t>(e.value), static_cast<int8_t>(e.length)};
    };
    for (size_t i = 0; i < 2048; ++i) {
        addressIncrementTable[i] = compact(vlc::addressIncrementTable[i]);
        motionCodeTable[i] = compact(vlc::motionCodeTable[i]);
    }
    for (size_t i = 0; i < 64; ++i) {
        pTypeTable[i] = Copy(vlc::pTypeTable[i]);
        bTypeTable[i] = Copy(vlc::bTypeTable[i]);
    }
}

MotionVector CMpeg1VideoDecoder::ReconstructVector(int32_t f, bool fullPel, int32_t codeX, int32_t codeY,
                                                   int32_t residualX, int32_t residualY,
                                                   MotionVector* predictor) {
    // ISO/IEC 11172-2, 2.4.4.2; the predictor keeps the value before full-pel
    // doubling.
    auto component = [f, fullPel](int32_t code, int32_t residual, int32_t* p) {
        const int32_t complement = (f == 1 || code == 0) ? 0 : f - 1 - residual;
        int32_t little = code * f;
        int32_t big = 0;
        if (little > 0) {
            little -= complement;
            big = little - 32 * f;
        } else if (little < 0) {
            little += complement;
            big = little + 32 * f;
        }
        int32_t value = *p + little;
        if (value > 16 * f - 1 || value < -16 * f)
            value = *p + big;
        *p = value;
        return fullPel ? value * 2 : value;
    };
    MotionVector v;
    v.x = component(codeX, residualX, &predictor->x);
    v.y = component(codeY, residualY, &predictor->y);
    return v;
}

int32_t CMpeg1VideoDecoder::DecodeMacroblock() {
    CBitReader& r = bitReader;

    // 1. Address increment, with escapes (33 each) and stuffing.
    for (;;) {
        const CompactVlcEntry e = addressIncrementTable[r.PeekBits(11)];
        r.SkipBits(e.length);
        if (e.value == addressEscape) {
            macroblockAddress += 33;
            continue;
        }
        if (e.value == addressStuffing)
            continue;
        macroblockAddress += e.value;
        break;
    }

    // 2. Beyond the picture (a negative address compares as large, too). The
    // picture buffers bound it as well, should a later sequence header have
    // changed the size.
    const uint32_t bufferMacroblocks =
        currentPicture ? (currentPicture->width / 16) * (currentPicture->height / 16) : 0;
    const uint32_t last = std::min(mbWidth * mbHeight, bufferMacroblocks);
    if (static_cast<uint32_t>(macroblockAddress) >= last)
        return -1;

    // 3. Skipped macroblocks.
    if (macroblockAddress - previousAddress > 1) {
        if (pictureCodingType == kPPicture) {
            SkipPMacroblocks(previousAddress + 1, macroblockAddress - 1);
            forwardPredictor = {0, 0};
        } else if (pictureCodingType == kBPicture) {
            SkipBMacroblocks(previousAddress + 1, macroblockAddress - 1);
        }
    }
    previousAddress = macroblockAddress;

    // 4. Macroblock type.
    MacroblockTypeEntry type{};
    switch (pictureCodingType) {
        case kIPicture: {
            const uint32_t bits = r.PeekBits(2);
            type.intra = 1;
            if (bits >= 2) {
                r.SkipBits(1);
            } else if (bits == 1) {
                r.SkipBits(2);
                type.quant = 1;
            }
            break;
        }
        case kPPicture:
            type = pTypeTable[r.PeekBits(6)];
            r.SkipBits(type.length);
            break;
        case kBPicture:
            type = bTypeTable[r.PeekBits(6)];
            r.SkipBits(type.length);
            break;
        case kDPicture:
            throw CError("Not supported - D Frame");
        default:
            break;
    }
    macroblockIntra = type.intra;
    const bool known = pictureCodingType >= kIPicture && pictureCodingType <= kBPicture;

    if (known) {
        // 5. Quantiser (0 is accepted as read).
        if (type.quant)
            quantiserScale = r.GetBits(5);

        // 6. Motion codes; a residual follows only a non-zero code when f > 1.
        auto readMotion = [&r, this](uint32_t rSize, uint32_t f, MotionVector* code, MotionVector* residual) {
            int32_t* codes[2] = {&code->x, &code->y};
            int32_t* residuals[2] = {&residual->x, &residual->y};
            for (int k = 0; k < 2; ++k) {
                const CompactVlcEntry e = motionCodeTable[r.PeekBits(11)];
                r.SkipBits(e.length);
                *codes[k] = e.value;
                if (f != 1 && e.value != 0)
                    *residuals[k] = static_cast<int32_t>(r.GetBits(static_cast<int>(rSize)));
            }
        };
        if (type.motionForward)
            readMotion(forwardRSize, forwardF, &forwardCode, &forwardResidual);
        if (type.motionBackward)
            readMotion(backwardRSize, backwardF, &backwardCode, &backwardResidual);

        // 7. Coded block pattern.
        if (type.pattern) {
            const CVlcEntry& e = codedBlockPatternTable[r.PeekBits(9)];
            r.SkipBits(e.length);
            codedBlockPattern = e.value;
        } else {
            codedBlockPattern = 0;
        }
    } else {
        codedBlockPattern = 0;
    }

    // 8. Vectors.
    MotionVector forward{0, 0};
    MotionVector backward{0, 0};
    if (pictureCodingType == kPPicture) {
        if (type.motionForward)
            forward =
                ReconstructVector(static_cast<int32_t>(forwardF), fullPelForward, forwardCode.x,
                                  forwardCode.y, forwardResidual.x, forwardResidual.y, &forwardPredictor);
        else
            forwardPredictor = {0, 0};
    } else if (pictureCodingType == kBPicture) {
        if (type.intra) {
            forwardPredictor = {0, 0};
            backwardPredictor = {0, 0};
        } else {
            forward = type.motionForward ? ReconstructVector(static_cast<int32_t>(forwardF), fullPelForward,
                                                             forwardCode.x, forwardCode.y, forwardResidual.x,
                                                             forwardResidual.y, &forwardPredictor)
                                         : forwardPredictor;
            backward = type.motionBackward
                           ? ReconstructVector(static_cast<int32_t>(backwardF), fullPelBackward,
                                               backwardCode.x, backwardCode.y, backwardResidual.x,
                                               backwardResidual.y, &backwardPredictor)
                           : backwardPredictor;
            previousForward = type.motionForward;
            previousBackward = type.motionBackward;
        }
    }

    // 9. Blocks: decode the coded ones, reconstruct all six.
    ReconstructMacroblock(type, forward, backward);

    // 10.
    if (type.intra)
        lastIntraAddress = macroblockAddress;
    return 1;
}

}  // namespace quon
