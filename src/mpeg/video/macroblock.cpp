#include "mpeg/video/macroblock.h"

#include <algorithm>
#include <cassert>
#include <type_traits>

#include "base/error.h"
#include "mpeg/video/block.h"
#include "mpeg/video/motion.h"
#include "mpeg/video/picture_store.h"
#include "mpeg/video/vlc_tables.h"

namespace quon {

namespace {

// The bit reads of a macroblock header. Checked reads test for the end of the
// data at every read, as the bit reader's checked operations do; unchecked
// ones trust kHeaderWords words to have been ensured and read through a
// register cache, written back to the reader by Finish.
template <bool kChecked>
struct CHeaderBits {
    explicit CHeaderBits(CBitReader& reader) : r(reader) {}
    uint32_t Peek(int n) { return r.PeekBits(n); }
    void Skip(int n) { r.SkipBits(n); }
    uint32_t Get(int n) { return r.GetBits(n); }
    static void Finish() {}

    CBitReader& r;
};

template <>
struct CHeaderBits<false> {
    explicit CHeaderBits(CBitReader& reader) : bits(reader) {}
    uint32_t Peek32() const { return bits.Peek32(); }
    uint32_t Peek(int n) const { return bits.Peek32() >> (32 - n); }
    void Skip(int n) { bits.Skip(n); }
    uint32_t Get(int n) {
        const uint32_t value = Peek(n);
        bits.Skip(n);
        return value;
    }
    void Finish() { bits.Finish(0); }

    CFastBits bits;
};

// The longest header after the address increment's first code word (11
// bits): type 6, quantiser scale 5, two vectors of two 11-bit codes with
// 6-bit residuals each, coded block pattern 9; the reads start below bit 32 +
// 11 + 88 and reach at most one word beyond the word they start in.
constexpr int32_t kHeaderBits = 11 + 6 + 5 + 2 * 2 * (11 + 6) + 9;
constexpr int32_t kHeaderWords = (31 + kHeaderBits) / 32 + 2;
static_assert(kHeaderWords == 6);

// macroblock_address_increment, with escapes (33 each) and stuffing, added to
// the address. An invalid code word adds its -1 and consumes nothing; the
// address check or the next start code then ends the slice.
void ReadAddressIncrement(CBitReader& r, int32_t* address) {
    for (;;) {
        const CVlcEntry e = vlc::addressIncrementFolded[r.PeekBits(11)];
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
template <bool kChecked>
CMacroblockType ReadMacroblockType(CHeaderBits<kChecked>& bits, uint32_t pictureCodingType) {
    if (pictureCodingType - kIPicture <= kBPicture - kIPicture) {
        const CMacroblockType type = (*vlc::typeTables[pictureCodingType - kIPicture])[bits.Peek(6)];
        bits.Skip(type.length);
        return type;
    }
    if (pictureCodingType == kDPicture)
        throw CError("Not supported - D Frame");
    return CMacroblockType{};
}

// Both components' motion_code, each followed by its motion_r only when it is
// not 0 and f > 1; a residual that is not read is 0. An invalid code word
// reads as -1 and consumes nothing; read with checks, it sets `invalid`.
template <bool kChecked>
[[gnu::always_inline]] inline void ReadMotionCodes(CHeaderBits<kChecked>& bits, uint32_t rSize, uint32_t f,
                                                   MotionVector* code, MotionVector* residual,
                                                   bool* invalid) {
    // Stored once both are read, so that data cut off between them leaves the
    // last vector's codes whole.
    MotionVector readCode{}, readResidual{};
    int32_t* const codes[2] = {&readCode.x, &readCode.y};
    int32_t* const residuals[2] = {&readResidual.x, &readResidual.y};
    for (int k = 0; k < 2; ++k) {
        if constexpr (kChecked) {
            const CVlcEntry e = vlc::motionCodeFolded[bits.Peek(11)];
            bits.Skip(e.length);
            *invalid |= e.invalid != 0;
            *codes[k] = e.value;
            *residuals[k] =
                f != 1 && e.value != 0 ? static_cast<int32_t>(bits.Get(static_cast<int>(rSize))) : 0;
        } else {
            // Code word and residual from one peek: at most 11 + 6 bits.
            assert(rSize <= 6);
            // rSize is 0 where f is 1. Selected, not branched on: code 0 is
            // too common for the branch to predict.
            const uint32_t next = bits.Peek32();
            const CVlcEntry e = vlc::motionCodeFolded[next >> 21];
            const int length = e.length;
            const int taken = static_cast<int>(rSize) & -static_cast<int>(e.value != 0);
            *codes[k] = e.value;
            *residuals[k] = static_cast<int32_t>(uint64_t{next << length} >> (32 - taken));
            bits.Skip(length + taken);
        }
    }
    *code = readCode;
    *residual = readResidual;
}

// An invalid code word reads as -1, all six blocks coded, and consumes nothing.
template <bool kChecked>
int32_t ReadCodedBlockPattern(CHeaderBits<kChecked>& bits) {
    const CVlcEntry e = codedBlockPatternFolded[bits.Peek(9)];
    bits.Skip(e.length);
    return e.value;
}

// One component of ReconstructVector: sign * (|code| * f - complement), moved
// by the range 32 f when it leaves -16 f ... 16 f - 1.
inline int32_t ReconstructComponent(int32_t code, int32_t residual, int32_t f, bool fullPel, int32_t* p) {
    // Masks instead of branches: the signs and zeros of codes follow no pattern.
    const int32_t negative = code >> 31;
    const int32_t magnitude = (code ^ negative) - negative;
    // |code| * f - (f - 1 - r) for f > 1; a residual with f = 1 counts nothing.
    const int32_t step = ((magnitude - 1) * f + (f == 1 ? 0 : residual) + 1) & -(magnitude != 0 ? 1 : 0);
    int32_t value = *p + ((step ^ negative) - negative);
    const int32_t outside = -(static_cast<uint32_t>(value + 16 * f) >= static_cast<uint32_t>(32 * f) ? 1 : 0);
    // -32 f for a positive code, 32 f for a negative one.
    value += (((-32 * f) ^ negative) - negative) & outside;
    *p = value;
    return fullPel ? value * 2 : value;
}

inline MotionVector ReconstructVectorInline(CMotionCodes motion, CMotionRange range,
                                            MotionVector* predictor) {
    return {ReconstructComponent(motion.code.x, motion.residual.x, range.f, range.fullPel, &predictor->x),
            ReconstructComponent(motion.code.y, motion.residual.y, range.f, range.fullPel, &predictor->y)};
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
            v.forward = ReconstructVectorInline({m.forwardCode, m.forwardResidual}, picture.ForwardRange(),
                                                &m.forwardPredictor);
        else
            m.forwardPredictor = {0, 0};
    } else if (picture.pictureCodingType == kBPicture) {
        if (type.intra) {
            m.forwardPredictor = {0, 0};
            m.backwardPredictor = {0, 0};
        } else {
            v.forward = type.motionForward
                            ? ReconstructVectorInline({m.forwardCode, m.forwardResidual},
                                                      picture.ForwardRange(), &m.forwardPredictor)
                            : m.forwardPredictor;
            v.backward = type.motionBackward
                             ? ReconstructVectorInline({m.backwardCode, m.backwardResidual},
                                                       picture.BackwardRange(), &m.backwardPredictor)
                             : m.backwardPredictor;
            m.previousForward = type.motionForward;
            m.previousBackward = type.motionBackward;
        }
    }
    return v;
}

// Each of blocks `first` to 5 (the others already placed), decoded when its
// bit (5 - i) of `coded` is set, then handed to place with its residual, or
// null. One bit cache serves all of them unless the data is about to end.
template <int32_t first, typename Place>
inline void ForEachBlock(CBitReader& r, const CSequenceState& sequence, CSliceState& slice,
                         CMacroblockState& m, const CVideoDsp& dsp, int32_t coded, Place place) {
    if (coded == 0) {
#pragma GCC unroll 6
        for (int32_t i = first; i < 6; ++i)
            place(i, nullptr);
        return;
    }
    CBlockBits shared;
    if (StartBlockBits(r, &shared)) {
        // Unrolled, so that each block's place is a constant offset.
#pragma GCC unroll 6
        for (int32_t i = first; i < 6; ++i) {
            const bool isCoded = (coded & (32 >> i)) != 0;
            if (isCoded)
                DecodeBlock(shared, sequence, slice, m, dsp, i);
            place(i, isCoded ? m.block : nullptr);
        }
        FinishBlockBits(shared);
        return;
    }
    // Near the end of the data, where a read may raise.
    m.blocksPlaced = first;
    for (int32_t i = first; i < 6; ++i) {
        const bool isCoded = (coded & (32 >> i)) != 0;
        if (isCoded)
            DecodeBlock(r, sequence, slice, m, dsp, i);
        place(i, isCoded ? m.block : nullptr);
        m.blocksPlaced = i + 1;
    }
    m.blocksPlaced = 0;
}

// Decodes the coded blocks and reconstructs all six.
void DecodeBlocks(CBitReader& r, const CSequenceState& sequence, const CPictureState& picture,
                  CSliceState& slice, CMacroblockState& m, const CVideoDsp& dsp, const CMacroblockType& type,
                  const CVectors& v) {
    const CReconstruction target{picture, sequence.mbWidth, dsp, sequence.mode};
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
        // The kind chosen once for all six blocks, not at each.
        using Kind = CMacroblockPrediction::Kind;
        auto blocks = [&](auto kind) {
            constexpr Kind K = decltype(kind)::value;
            const auto place = [&](int32_t i, const int16_t* residual) {
                ReconstructBlockOf<K>(prepared, i, residual);
            };
            PrefetchOutputAhead(prepared);
            if constexpr (K != CMacroblockPrediction::kIntra) {
                PrefetchAhead<K>(prepared);
                // Luminance not coded: its four blocks in one call, then the rest.
                if ((coded & 0x3C) == 0 && ReconstructLumaOf<K>(prepared))
                    return ForEachBlock<4>(r, sequence, slice, m, dsp, coded, place);
            }
            ForEachBlock<0>(r, sequence, slice, m, dsp, coded, place);
        };
        switch (prepared.kind) {
            case CMacroblockPrediction::kIntra:
                return blocks(std::integral_constant<Kind, CMacroblockPrediction::kIntra>{});
            case CMacroblockPrediction::kSingle:
                return blocks(std::integral_constant<Kind, CMacroblockPrediction::kSingle>{});
            case CMacroblockPrediction::kBidirectional:
                return blocks(std::integral_constant<Kind, CMacroblockPrediction::kBidirectional>{});
        }
    }
    // At the picture's edges, or predicting from outside it: block by block.
    ForEachBlock<0>(r, sequence, slice, m, dsp, coded, [&](int32_t i, const int16_t* residual) {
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
    return ReconstructVectorInline(motion, range, predictor);
}

namespace {

// The header after the address: type, quantiser scale, motion codes and coded
// block pattern.
template <bool kChecked>
[[gnu::always_inline]] inline CMacroblockType ReadHeader(CBitReader& r, const CPictureState& picture,
                                                         CSliceState& slice, CMacroblockState& m) {
    CHeaderBits<kChecked> bits(r);
    // Types other than I, P and B have no flags, so read nothing more.
    const CMacroblockType type = ReadMacroblockType(bits, picture.pictureCodingType);
    bool invalid = false;
    // Only I, P and B pictures have types that take bits.
    if constexpr (kChecked)
        invalid = type.length == 0 && picture.pictureCodingType - kIPicture <= kBPicture - kIPicture;
    m.macroblockIntra = type.intra;
    m.codedBlockPattern = 0;
    // The quantiser scale (0 is accepted as read).
    if (type.quant)
        slice.quantiserScale = bits.Get(5);
    if (type.motionForward)
        ReadMotionCodes(bits, picture.forwardRSize, picture.forwardF, &m.forwardCode, &m.forwardResidual,
                        &invalid);
    if (type.motionBackward)
        ReadMotionCodes(bits, picture.backwardRSize, picture.backwardF, &m.backwardCode, &m.backwardResidual,
                        &invalid);
    if (type.pattern)
        m.codedBlockPattern = ReadCodedBlockPattern(bits);
    // Data cut off inside the header leaves zeros, which read as invalid code
    // words that take no bits: kept, so that the macroblock is not taken for
    // a whole one. Only the checked reads come near the end of the data.
    if constexpr (kChecked) {
        if (invalid || m.codedBlockPattern < 0)
            m.invalidHeaderAt = m.macroblockAddress;
    }
    bits.Finish();
    return type;
}

}  // namespace

bool DecodeMacroblock(CBitReader& r, const CSequenceState& sequence, CPictureState& picture,
                      CSliceState& slice, CMacroblockState& m, const CVideoDsp& dsp) {
    // Raises where the first checked read would. With the longest header in
    // the data its reads need no test; near the end of the data, or after
    // escapes and stuffing, each read tests, so that cut-off data raises
    // where it always did.
    r.EnsureWords(kHeaderWords);
    const CVlcEntry first = vlc::addressIncrementFolded[r.PeekBitsUnchecked(11)];
    if (r.wordsRemaining >= kHeaderWords && first.value < addressStuffing) {
        r.SkipBitsUnchecked(first.length);
        m.macroblockAddress += first.value;
    } else {
        ReadAddressIncrement(r, &m.macroblockAddress);
    }
    const bool unchecked = r.wordsRemaining >= kHeaderWords;

    // Beyond the picture (a negative address compares as large, too). The
    // picture buffers bound it as well, should a later sequence header have
    // changed the size.
    const CPictureBuffer* current = picture.currentPicture;
    const uint32_t bufferMacroblocks = current ? (current->width / 16) * (current->height / 16) : 0;
    const uint32_t last = std::min(sequence.mbWidth * sequence.mbHeight, bufferMacroblocks);
    if (static_cast<uint32_t>(m.macroblockAddress) >= last)
        return false;
    // Damaged data may walk back over rows that others read meanwhile.
    if (std::min(m.macroblockAddress, picture.previousAddress + 1) < picture.writeFloor)
        picture.referenceWait->BeforeRewrite();
    // The skipped run before it lies above it, so one wait covers both.
    if (m.macroblockAddress >= picture.waitFrom)
        picture.referenceWait->WaitForAddress(m.macroblockAddress);

    if (m.macroblockAddress - picture.previousAddress > 1) {
        const CReconstruction target{picture, sequence.mbWidth, dsp, sequence.mode};
        if (picture.pictureCodingType == kPPicture) {
            SkipPMacroblocks(target, picture.previousAddress + 1, m.macroblockAddress - 1);
            m.forwardPredictor = {0, 0};
        } else if (picture.pictureCodingType == kBPicture) {
            SkipBMacroblocks(target, m, picture.previousAddress + 1, m.macroblockAddress - 1);
        }
    }
    picture.previousAddress = m.macroblockAddress;

    const CMacroblockType type =
        unchecked ? ReadHeader<false>(r, picture, slice, m) : ReadHeader<true>(r, picture, slice, m);

    const CVectors vectors = ReconstructVectors(picture, type, m);
    DecodeBlocks(r, sequence, picture, slice, m, dsp, type, vectors);
    if (type.intra)
        m.lastIntraAddress = m.macroblockAddress;
    return true;
}

}  // namespace quon
