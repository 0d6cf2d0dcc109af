#include "mpeg/video/macroblock.h"

#include <algorithm>

#include "base/error.h"
#include "mpeg/video/block.h"
#include "mpeg/video/motion.h"
#include "mpeg/video/picture_store.h"
#include "mpeg/video/vlc_tables.h"

namespace quon {

namespace {

// macroblock_address_increment, with escapes (33 each) and stuffing, added to
// the address. An invalid code word adds its -1 and consumes nothing; the
// address check or the next start code then ends the slice.
void ReadAddressIncrement(CBitReader& r, int32_t* address) {
    for (;;) {
        const CVlcEntry e = vlc::addressIncrementTable[r.PeekBits(11)];
        r.SkipBits(e.length);
        if (e.value == addressEscape) {
            *address += 33;
            continue;
        }
        if (e.value == addressStuffing)
            continue;
        *address += e.value;
        return;
    }
}

// macroblock_type: the flags of Tables B.2a-c. D pictures are refused; other
// unknown types read no bits and have no flags.
CMacroblockType ReadMacroblockType(CBitReader& r, uint32_t pictureCodingType) {
    CMacroblockType type{};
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
            type = vlc::pTypeTable[r.PeekBits(6)];
            r.SkipBits(type.length);
            break;
        case kBPicture:
            type = vlc::bTypeTable[r.PeekBits(6)];
            r.SkipBits(type.length);
            break;
        case kDPicture:
            throw CError("Not supported - D Frame");
        default:
            break;
    }
    return type;
}

// Both components' motion_code, each followed by its motion_r only when it is
// not 0 and f > 1; a residual that is not read is 0. An invalid code word
// reads as -1 and consumes nothing.
CMotionCodes ReadMotionCodes(CBitReader& r, uint32_t rSize, uint32_t f) {
    CMotionCodes m{};
    int32_t* codes[2] = {&m.code.x, &m.code.y};
    int32_t* residuals[2] = {&m.residual.x, &m.residual.y};
    for (int k = 0; k < 2; ++k) {
        const CVlcEntry e = vlc::motionCodeTable[r.PeekBits(11)];
        r.SkipBits(e.length);
        *codes[k] = e.value;
        if (f != 1 && e.value != 0)
            *residuals[k] = static_cast<int32_t>(r.GetBits(static_cast<int>(rSize)));
    }
    return m;
}

// An invalid code word reads as -1, all six blocks coded, and consumes nothing.
int32_t ReadCodedBlockPattern(CBitReader& r) {
    const CVlcEntry e = codedBlockPatternTable[r.PeekBits(9)];
    r.SkipBits(e.length);
    return e.value;
}

struct CVectors {
    MotionVector forward{0, 0};
    MotionVector backward{0, 0};
};

// The macroblock's vectors from its codes, moving the predictors on; in B
// pictures also the directions that skipped macroblocks after it repeat.
CVectors ReconstructVectors(const CPictureState& picture, const CMacroblockType& type, CMacroblockState& m) {
    CVectors v;
    if (picture.pictureCodingType == kPPicture) {
        if (type.motionForward)
            v.forward = ReconstructVector({m.forwardCode, m.forwardResidual}, picture.ForwardRange(),
                                          &m.forwardPredictor);
        else
            m.forwardPredictor = {0, 0};
    } else if (picture.pictureCodingType == kBPicture) {
        if (type.intra) {
            m.forwardPredictor = {0, 0};
            m.backwardPredictor = {0, 0};
        } else {
            v.forward = type.motionForward ? ReconstructVector({m.forwardCode, m.forwardResidual},
                                                               picture.ForwardRange(), &m.forwardPredictor)
                                           : m.forwardPredictor;
            v.backward = type.motionBackward
                             ? ReconstructVector({m.backwardCode, m.backwardResidual},
                                                 picture.BackwardRange(), &m.backwardPredictor)
                             : m.backwardPredictor;
            m.previousForward = type.motionForward;
            m.previousBackward = type.motionBackward;
        }
    }
    return v;
}

// Each of the six blocks, decoded when its bit (5 - i) of `coded` is set, then
// handed to place with its residual, or null. One bit cache serves all of
// them unless the data is about to end.
template <typename Place>
inline void ForEachBlock(CBitReader& r, const CSequenceState& sequence, CSliceState& slice,
                         CMacroblockState& m, const CVideoDsp& dsp, int32_t coded, Place place) {
    CBlockBits shared;
    if (coded != 0 && StartBlockBits(r, &shared)) {
        for (int32_t i = 0; i < 6; ++i) {
            const bool isCoded = (coded & (32 >> i)) != 0;
            if (isCoded)
                DecodeBlock(shared, sequence, slice, m, dsp, i);
            place(i, isCoded ? m.block : nullptr);
        }
        FinishBlockBits(shared);
        return;
    }
    for (int32_t i = 0; i < 6; ++i) {
        const bool isCoded = (coded & (32 >> i)) != 0;
        if (isCoded)
            DecodeBlock(r, sequence, slice, m, dsp, i);
        place(i, isCoded ? m.block : nullptr);
    }
}

// Decodes the coded blocks and reconstructs all six.
void DecodeBlocks(CBitReader& r, const CSequenceState& sequence, const CPictureState& picture,
                  CSliceState& slice, CMacroblockState& m, const CVideoDsp& dsp, const CMacroblockType& type,
                  const CVectors& v) {
    const CReconstruction target{picture, sequence.mbWidth, dsp};
    // Most macroblocks: places and kernels found once, then a call a block.
    CMacroblockPrediction prepared;
    const int32_t address = m.macroblockAddress;
    bool direct = false;
    if (type.intra)
        direct = PrepareIntra(target, address, &prepared);
    else if (type.motionForward && type.motionBackward)
        direct = PrepareBidirectional(target, address, v.forward, v.backward, &prepared);
    else if (type.motionForward)
        direct = PrepareSingle(
            target, address,
            picture.pictureCodingType == kBPicture ? picture.pastPicture : picture.futurePicture, v.forward,
            &prepared);
    else if (picture.pictureCodingType == kPPicture)
        direct = PrepareSingle(target, address, picture.futurePicture, MotionVector{0, 0}, &prepared);
    else if (type.motionBackward)
        direct = PrepareSingle(target, address, picture.futurePicture, v.backward, &prepared);
    // An invalid pattern (-1) codes all six.
    const int32_t coded = type.intra ? 63 : m.codedBlockPattern & 63;
    if (direct) {
        ForEachBlock(r, sequence, slice, m, dsp, coded,
                     [&](int32_t i, const int16_t* residual) { ReconstructBlock(prepared, i, residual); });
        return;
    }
    // At the picture's edges, or predicting from outside it: block by block.
    ForEachBlock(r, sequence, slice, m, dsp, coded, [&](int32_t i, const int16_t* residual) {
        if (type.intra)
            StoreIntra(target, m.macroblockAddress, i, m.block);
        else if (type.motionForward && type.motionBackward)
            PredictBidirectional(target, m.macroblockAddress, i, v.forward, v.backward, residual);
        else if (type.motionForward)
            PredictForward(target, m.macroblockAddress, i, v.forward, residual);
        else if (picture.pictureCodingType == kPPicture)
            PredictForward(target, m.macroblockAddress, i, MotionVector{0, 0}, residual);
        else if (type.motionBackward)
            PredictBackward(target, m.macroblockAddress, i, v.backward, residual);
    });
}

}  // namespace

MotionVector ReconstructVector(CMotionCodes motion, CMotionRange range, MotionVector* predictor) {
    const int32_t f = range.f;
    auto component = [f, &range](int32_t code, int32_t residual, int32_t* p) {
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
        return range.fullPel ? value * 2 : value;
    };
    MotionVector v;
    v.x = component(motion.code.x, motion.residual.x, &predictor->x);
    v.y = component(motion.code.y, motion.residual.y, &predictor->y);
    return v;
}

int32_t DecodeMacroblock(CBitReader& r, const CSequenceState& sequence, const CPictureState& picture,
                         CSliceState& slice, CMacroblockState& m, const CVideoDsp& dsp) {
    ReadAddressIncrement(r, &m.macroblockAddress);

    // Beyond the picture (a negative address compares as large, too). The
    // picture buffers bound it as well, should a later sequence header have
    // changed the size.
    const CPictureBuffer* current = picture.currentPicture;
    const uint32_t bufferMacroblocks = current ? (current->width / 16) * (current->height / 16) : 0;
    const uint32_t last = std::min(sequence.mbWidth * sequence.mbHeight, bufferMacroblocks);
    if (static_cast<uint32_t>(m.macroblockAddress) >= last)
        return -1;

    if (m.macroblockAddress - m.previousAddress > 1) {
        const CReconstruction target{picture, sequence.mbWidth, dsp};
        if (picture.pictureCodingType == kPPicture) {
            SkipPMacroblocks(target, m.previousAddress + 1, m.macroblockAddress - 1);
            m.forwardPredictor = {0, 0};
        } else if (picture.pictureCodingType == kBPicture) {
            SkipBMacroblocks(target, m, m.previousAddress + 1, m.macroblockAddress - 1);
        }
    }
    m.previousAddress = m.macroblockAddress;

    const CMacroblockType type = ReadMacroblockType(r, picture.pictureCodingType);
    m.macroblockIntra = type.intra;
    m.codedBlockPattern = 0;
    if (picture.pictureCodingType >= kIPicture && picture.pictureCodingType <= kBPicture) {
        // The quantiser scale (0 is accepted as read).
        if (type.quant)
            slice.quantiserScale = r.GetBits(5);
        if (type.motionForward) {
            const CMotionCodes codes = ReadMotionCodes(r, picture.forwardRSize, picture.forwardF);
            m.forwardCode = codes.code;
            m.forwardResidual = codes.residual;
        }
        if (type.motionBackward) {
            const CMotionCodes codes = ReadMotionCodes(r, picture.backwardRSize, picture.backwardF);
            m.backwardCode = codes.code;
            m.backwardResidual = codes.residual;
        }
        if (type.pattern)
            m.codedBlockPattern = ReadCodedBlockPattern(r);
    }

    const CVectors vectors = ReconstructVectors(picture, type, m);
    DecodeBlocks(r, sequence, picture, slice, m, dsp, type, vectors);
    if (type.intra)
        m.lastIntraAddress = m.macroblockAddress;
    return 1;
}

}  // namespace quon
