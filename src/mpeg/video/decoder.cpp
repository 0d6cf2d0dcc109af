#include "mpeg/video/decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/error.h"
#include "frames/picture_format.h"
#include "frames/video_frame.h"
#include "mpeg/video/macroblock.h"
#include "mpeg/video/tables.h"

namespace quon {

namespace {

// ISO/IEC 11172-2 2.4.2: start codes of the video layer.
constexpr uint32_t kPictureStartCode = 0x00000100;
constexpr uint32_t kFirstSliceCode = 0x00000101;
constexpr uint32_t kLastSliceCode = 0x000001AF;
constexpr uint32_t kUserDataStartCode = 0x000001B2;
constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kSequenceErrorCode = 0x000001B4;
constexpr uint32_t kExtensionStartCode = 0x000001B5;
constexpr uint32_t kSequenceEndCode = 0x000001B7;
constexpr uint32_t kGroupStartCode = 0x000001B8;
constexpr uint32_t kSystemEndCode = 0x000001B9;

bool IsStartCode(uint32_t code) {
    return (code >> 8) == 1;
}
bool IsSliceCode(uint32_t code) {
    return code >= kFirstSliceCode && code <= kLastSliceCode;
}

void LoadMatrix(CBitReader* reader, uint8_t* matrix) {
    for (int k = 0; k < 64; ++k)
        matrix[zigzagScan[k]] = static_cast<uint8_t>(reader->GetBits(8));
}

// f_code 0 is forbidden; reading it as 1 keeps 1 << rSize defined.
uint32_t RSizeOf(uint32_t fCode) {
    return fCode == 0 ? 0 : fCode - 1;
}

}  // namespace

CMpeg1VideoDecoder::CMpeg1VideoDecoder(IByteSource* source, IVideoDownstream* downstream, DecodeMode mode)
    : bitReader(source),
      store(downstream, VideoDspFor(mode)),
      framePool(downstream != nullptr ? downstream->GetFramePool() : nullptr) {
    sequence.mode = mode;
    sequence.dsp = &VideoDspFor(mode);
    std::memcpy(sequence.intraMatrix, defaultIntraMatrix, sizeof sequence.intraMatrix);
    std::memset(sequence.nonIntraMatrix, defaultNonIntraValue, sizeof sequence.nonIntraMatrix);
}

CFrameRate CMpeg1VideoDecoder::FrameRate() const {
    return pictureRateFractions[sequence.pictureRateCode & 15];
}

CSampleAspect CMpeg1VideoDecoder::SampleAspect() const {
    return ClosestAspect(10000, pelAspectTable[sequence.pelAspectRatio & 15], kPelAspectTermLimit);
}

bool CMpeg1VideoDecoder::DecodeMacroblock() {
    const int32_t before = picture.previousAddress;
    bool result = false;
    try {
        result = quon::DecodeMacroblock(bitReader, sequence, picture, slice, macroblock, *sequence.dsp);
    } catch (const CError&) {
        store.MacroblockCut(picture, before, macroblock);
        throw;
    }
    if (picture.previousAddress >= picture.nextRowAt)
        PublishRows();
    store.AfterMacroblock(picture, before);
    return result;
}

void CMpeg1VideoDecoder::PublishRows() {
    // Macroblocks are decoded in address order within a slice, so every row
    // above the latest one is done unless a later slice goes back.
    const int32_t mbWidth = static_cast<int32_t>(sequence.mbWidth);
    if (mbWidth == 0)
        return;
    const int32_t row = picture.previousAddress / mbWidth;
    picture.rows.Publish(row);
    picture.nextRowAt = (row + 1) * mbWidth;
}

void CMpeg1VideoDecoder::EndPicture() {
    store.EndPicture(picture, sequence.pictureRateMilli, bitReader.BytePosition());
}

void CMpeg1VideoDecoder::FinishStream() {
    store.FinishStream(picture, sequence.pictureRateMilli, bitReader.BytePosition());
}

bool CMpeg1VideoDecoder::DecodeStep() {
    bool more = false;
    try {
        more = Step();
    } catch (const CError& error) {
        // Data cut off inside a header or a picture: what was decoded, and
        // the reference held back, are still shown. The stream then ends as
        // it does where the data ends between reads.
        if (!bitReader.endOfData || streamChecked == 0)
            throw;
        FinishStream();
        // By the text: copies of one literal need not share an address.
        if (std::strcmp(error.what(), kEndOfDataMessage) != 0)
            throw;
    }
    // Wherever in a picture the data ends, the picture is known to be cut.
    if (!more && pictureIncomplete)
        throw CError(kStreamCutMessage);
    return more;
}

bool CMpeg1VideoDecoder::Step() {
    if (streamChecked == 0) {
        bitReader.NextStartCode();
        if (bitReader.Peek32() != kSequenceHeaderCode)
            throw CError("This is not an MPEG stream.");
        // The data ending inside the first sequence header refuses the stream.
        ParseSequenceHeader();
        ++streamChecked;
        // An ISO/IEC 13818-2 stream follows its sequence header with a sequence
        // extension (extension identifier 1): not ours, though it begins alike.
        const CByteBuffer* extension = sequence.sequenceExtension.get();
        if (extension != nullptr && extension->size != 0 && (extension->bytes[0] >> 4) == 1)
            throw CError(kMpeg2StreamMessage);
        return true;
    }
    // The end of the data ends the stream whether or not a sequence end code
    // came first: encoders that write none would otherwise lose their last
    // pictures. The test is on the position, not on the source running dry,
    // because the look-ahead of block decoding drains the source early.
    if (bitReader.AtEnd()) {
        FinishStream();
        return false;
    }
    const uint32_t code = bitReader.Peek32();
    // A start code prefix that ends the data, its code read from the zeros
    // after it, is no start code: the data ends there, and with it the
    // picture being decoded, which the prefix would have ended as well.
    if (IsStartCode(code) && bitReader.BitsLeft() < 32) {
        if (picture.currentPicture != nullptr)
            EndPicture();
        FinishStream();
        return false;
    }

    // A picture whose last slice was cut short by bad data still ends at the
    // next non-slice start code, so that it is shown and the count of
    // pictures (and with it every later time) stays right.
    if (picture.currentPicture != nullptr && IsStartCode(code) && !IsSliceCode(code) &&
        code != kSequenceErrorCode) {
        pictureIncomplete = false;
        EndPicture();
        return true;
    }

    if (code == kPictureStartCode) {
        if (!ParsePictureHeader()) {
            SkipPicture();
        } else if (!bitReader.AtEnd() && IsSliceCode(bitReader.Peek32())) {
            ParseSliceHeader();
            MacroblockLoop();
        }
        // A picture without slices ends at the next step's start code.
    } else if (code == kSequenceHeaderCode) {
        ParseSequenceHeader();
    } else if (code == kGroupStartCode) {
        ParseGroupOfPictures();
    } else if (code == kSequenceEndCode || code == kSystemEndCode) {
        bitReader.Skip32();
        PassOverZeroBytes();
    } else if (IsSliceCode(code)) {
        if (picture.currentPicture == nullptr) {
            bitReader.Skip32();
            bitReader.NextStartCode();
        } else {
            ParseSliceHeader();
            MacroblockLoop();
        }
    } else if (IsStartCode(code)) {
        bitReader.Skip32();
        bitReader.NextStartCode();
    } else if (picture.currentPicture == nullptr) {
        // Not a start code and no picture to continue: search on from the
        // next byte, so that a start code among these four bytes is not lost.
        bitReader.SkipBits(8);
        bitReader.NextStartCode();
    } else {
        MacroblockLoop();
    }
    return true;
}

void CMpeg1VideoDecoder::PassOverZeroBytes() {
    // Zero bytes after a sequence end code are padding; passing over them
    // here keeps them from being taken for the data of a picture.
    while (!bitReader.AtEnd()) {
        const uint32_t next = bitReader.Peek32();
        if (IsStartCode(next) || (next >> 24) != 0)
            return;
        bitReader.SkipBits(8);
    }
}

bool CMpeg1VideoDecoder::LastMacroblockDecoded() const {
    return (picture.previousAddress + 1 == static_cast<int32_t>(sequence.mbWidth * sequence.mbHeight) ||
            lastBeforeSlicesWentBack) &&
           macroblock.invalidHeaderAt != picture.previousAddress && bitReader.BitsLeft() >= 0;
}

void CMpeg1VideoDecoder::MacroblockLoop() {
    for (int32_t count = 0;; ++count) {
        // A stream without an end code may end right after a macroblock,
        // even on a word boundary, where a checked peek would raise. Only
        // zero bits follow the last macroblock of a whole picture.
        if (bitReader.AtEnd()) {
            if (LastMacroblockDecoded())
                pictureIncomplete = false;
            EndPicture();
            return;
        }
        if (bitReader.NextBitsEqual(23, 0)) {
            // Before the search moves the position to the end of the words.
            const bool whole = LastMacroblockDecoded();
            // The end of the data ends the picture as any other non-slice code does.
            if (!bitReader.NextStartCode()) {
                if (whole)
                    pictureIncomplete = false;
                EndPicture();
                return;
            }
            const uint32_t code = bitReader.Peek32();
            if (!IsSliceCode(code) && code != kSequenceErrorCode) {
                // Unless the code byte lies beyond the data (see Step).
                if (whole || bitReader.BitsLeft() >= 32)
                    pictureIncomplete = false;
                EndPicture();
            }
            return;
        }
        if (count == kMacroblocksPerStep)
            return;
        if (!DecodeMacroblock()) {
            bitReader.NextStartCode();
            return;
        }
    }
}

void CMpeg1VideoDecoder::SkipPicture() {
    for (;;) {
        if (!bitReader.NextStartCode())
            return;
        const uint32_t code = bitReader.Peek32();
        // A sequence header is never part of the picture: passing over it
        // would lose its size, rate and matrices.
        if (code == kPictureStartCode || code == kGroupStartCode || code == kSequenceEndCode ||
            code == kSequenceHeaderCode)
            return;
        bitReader.SkipBits(24);
    }
}

void CMpeg1VideoDecoder::ReadExtensionAndUserData(ByteBufferPtr* extension, ByteBufferPtr* userData) {
    if (!bitReader.NextStartCode())
        return;
    if (bitReader.Peek32() == kExtensionStartCode) {
        bitReader.Skip32();
        *extension = bitReader.ReadExtensionData();
    }
    if (bitReader.Peek32() == kUserDataStartCode) {
        bitReader.Skip32();
        *userData = bitReader.ReadExtensionData();
    }
}

void CMpeg1VideoDecoder::ParseSequenceHeader() {
    bitReader.Skip32();
    sequence.horizontalSize = bitReader.GetBits(12);
    sequence.verticalSize = bitReader.GetBits(12);
    sequence.mbHeight = (sequence.verticalSize + 15) >> 4;
    sequence.mbWidth = (sequence.horizontalSize + 15) >> 4;
    if (!store.HasBuffers()) {
        // Nothing could be shown of a stream that begins with an empty picture
        // size (an encoder's overflow of the 12 bits writes 0 for 4096).
        if (sequence.mbWidth == 0 || sequence.mbHeight == 0)
            throw CError("The sequence header gives an empty picture size, " +
                         std::to_string(sequence.horizontalSize) + "x" +
                         std::to_string(sequence.verticalSize) + ".");
        store.CreateBuffers(sequence.mbWidth, sequence.mbHeight);
    }
    if (framePool != nullptr) {
        // Without effect once the pool has frames: a later size change keeps the first frames.
        framePool->Configure({kPoolFrames, sequence.mbWidth * 16, sequence.mbHeight * 16}, nullptr);
        framePool->AllocateFrames();
    }
    sequence.pelAspectRatio = static_cast<uint8_t>(bitReader.GetBits(4));
    sequence.pictureRateCode = static_cast<uint8_t>(bitReader.GetBits(4));
    sequence.pictureRateMilli = pictureRateTable[sequence.pictureRateCode];
    sequence.bitRate = bitReader.GetBits(18);
    bitReader.SkipBits(1);  // marker bit
    sequence.vbvBufferSize = bitReader.GetBits(10);
    sequence.constrainedParameters = bitReader.GetBit() != 0;
    if (bitReader.GetBit() != 0)
        LoadMatrix(&bitReader, sequence.intraMatrix);
    else
        std::memcpy(sequence.intraMatrix, defaultIntraMatrix, sizeof sequence.intraMatrix);
    if (bitReader.GetBit() != 0)
        LoadMatrix(&bitReader, sequence.nonIntraMatrix);
    else
        std::memset(sequence.nonIntraMatrix, defaultNonIntraValue, sizeof sequence.nonIntraMatrix);
    slice.intraWeightsScale = slice.nonIntraWeightsScale = ~0u;
    ReadExtensionAndUserData(&sequence.sequenceExtension, &sequence.sequenceUserData);
}

void CMpeg1VideoDecoder::ParseGroupOfPictures() {
    bitReader.Skip32();
    gop.dropFrame = bitReader.GetBit() != 0;
    gop.timeCodeHours = bitReader.GetBits(5);
    gop.timeCodeMinutes = bitReader.GetBits(6);
    bitReader.SkipBits(1);  // marker bit
    gop.timeCodeSeconds = bitReader.GetBits(6);
    gop.timeCodePictures = bitReader.GetBits(6);
    const uint32_t flags = bitReader.GetBits(2);
    gop.closedGop = (flags & 2) != 0;
    gop.brokenLink = (flags & 1) != 0;
    ReadExtensionAndUserData(&gop.gopExtension, &gop.gopUserData);
}

bool CMpeg1VideoDecoder::ParsePictureHeader() {
    const uint64_t startByte = bitReader.BytePosition();
    bitReader.Skip32();
    pictureIncomplete = true;
    lastBeforeSlicesWentBack = false;
    macroblock.invalidHeaderAt = -1;
    picture.temporalReference = bitReader.GetBits(10);
    picture.pictureCodingType = bitReader.GetBits(3);
    // The macroblock layer addresses the buffers with sequence.mbWidth and sequence.mbHeight,
    // so pictures of another size than the buffers are not decoded.
    const bool passedOver = (picture.pictureCodingType == kBPicture &&
                             (picture.pastPicture == nullptr || picture.futurePicture == nullptr)) ||
                            (picture.pictureCodingType == kPPicture && picture.futurePicture == nullptr) ||
                            !store.SizeMatches(sequence.mbWidth, sequence.mbHeight);
    if (passedOver) {
        pictureIncomplete = false;
        return false;
    }
    // Nothing predicts from a B picture: one before a seek's target is not decoded at all.
    if (picture.pictureCodingType == kBPicture && !store.Shows() && store.PassesOverB()) {
        pictureIncomplete = false;
        store.PassOver();
        return false;
    }
    picture.vbvDelay = bitReader.GetBits(16);
    if (picture.pictureCodingType == kPPicture || picture.pictureCodingType == kBPicture) {
        picture.fullPelForward = bitReader.GetBit() != 0;
        picture.forwardRSize = RSizeOf(bitReader.GetBits(3));
        picture.forwardF = 1u << picture.forwardRSize;
    }
    if (picture.pictureCodingType == kBPicture) {
        picture.fullPelBackward = bitReader.GetBit() != 0;
        picture.backwardRSize = RSizeOf(bitReader.GetBits(3));
        picture.backwardF = 1u << picture.backwardRSize;
    }
    picture.pictureExtraInformation = bitReader.ReadExtraInformation();
    ReadExtensionAndUserData(&picture.pictureExtension, &picture.pictureUserData);
    store.StartPicture(picture, startByte);
    return true;
}

void CMpeg1VideoDecoder::ParseSliceHeader() {
    bitReader.EnsureWords(2);
    bitReader.SkipBitsUnchecked(24);
    slice.sliceVerticalPosition = bitReader.GetBitsUnchecked(8);
    slice.quantiserScale = bitReader.GetBits(5);
    slice.sliceExtraInformation = bitReader.ReadExtraInformation();
    macroblock.macroblockAddress =
        static_cast<int32_t>((slice.sliceVerticalPosition - 1) * sequence.mbWidth) - 1;
    macroblock.forwardPredictor = {0, 0};
    macroblock.backwardPredictor = {0, 0};
    macroblock.lastIntraAddress = -2;
    // Slices out of order, after the last macroblock (see LastMacroblockDecoded).
    if (macroblock.macroblockAddress < picture.previousAddress &&
        picture.previousAddress + 1 == static_cast<int32_t>(sequence.mbWidth * sequence.mbHeight))
        lastBeforeSlicesWentBack = true;
    store.StartSlice(picture, macroblock.macroblockAddress);
}

}  // namespace quon
