#include "mpeg/video/decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/error.h"
#include "mpeg/video/tables.h"
#include "pipeline/video_frame.h"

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

CMpeg1VideoDecoder::CMpeg1VideoDecoder(CMpegVideoStreamReader* reader, IVideoDownstream* downstream)
    : horizontalSize(0),
      verticalSize(0),
      mbHeight(0),
      mbWidth(0),
      pelAspectRatio(0),
      pictureRateCode(0),
      bitRate(0),
      vbvBufferSize(0),
      constrainedParameters(false),
      dropFrame(false),
      timeCodeHours(0),
      timeCodeMinutes(0),
      timeCodeSeconds(0),
      timeCodePictures(0),
      closedGop(false),
      brokenLink(false),
      temporalReference(0),
      pictureCodingType(0),
      vbvDelay(0),
      fullPelForward(false),
      forwardRSize(0),
      forwardF(1),
      fullPelBackward(false),
      backwardRSize(0),
      backwardF(1),
      sliceVerticalPosition(0),
      quantiserScale(0),
      macroblockAddress(-1),
      previousAddress(-1),
      forwardCode{},
      forwardResidual{},
      backwardCode{},
      backwardResidual{},
      codedBlockPattern(0),
      macroblockIntra(0),
      previousForward(0),
      previousBackward(0),
      lastIntraAddress(-2),
      forwardPredictor{},
      backwardPredictor{},
      block{},
      dcPredictor{},
      savedBitOffset(0),
      savedWordPointer(nullptr),
      savedWordsRemaining(0),
      wordBuffer(nullptr),
      wordCapacity(CBitReader::kWordCapacity),
      pastPicture(nullptr),
      futurePicture(nullptr),
      currentPicture(nullptr),
      pictureBuffers{},
      streamChecked(0),
      deliveredCount(0),
      pictureRateMilli(0),
      downstream(downstream),
      framePool(downstream != nullptr ? downstream->GetFramePool() : nullptr) {
    // Zeroed once so that look-ahead past the data never sees stale bytes of
    // another run; calloc's fresh pages are zero without being touched, and
    // most of the head-room never is.
    wordBuffer = static_cast<uint32_t*>(std::calloc(CBitReader::kWordBufferWords, sizeof(uint32_t)));
    if (wordBuffer == nullptr)
        throw std::bad_alloc();
    savedWordPointer = wordBuffer;
    bitReader.Reset(reader, this, wordBuffer);
    BuildMacroblockTables();
    std::memcpy(intraMatrix, defaultIntraMatrix, sizeof intraMatrix);
    std::memset(nonIntraMatrix, defaultNonIntraValue, sizeof nonIntraMatrix);
    intraWeightsScale = nonIntraWeightsScale = ~0u;
}

CMpeg1VideoDecoder::~CMpeg1VideoDecoder() {
    for (CPictureBuffer*& picture : pictureBuffers) {
        if (picture != nullptr && picture->frame != nullptr && framePool != nullptr) {
            framePool->Release(picture->frame);
            picture->frame = nullptr;
        }
        delete picture;
        picture = nullptr;
    }
    std::free(wordBuffer);
}

void CMpeg1VideoDecoder::LoadReader() {
    bitReader.bitOffset = savedBitOffset;
    bitReader.wordPointer = savedWordPointer;
    bitReader.wordsRemaining = savedWordsRemaining;
    bitReader.Reload();
}

void CMpeg1VideoDecoder::SaveReader() {
    savedBitOffset = bitReader.bitOffset;
    savedWordPointer = bitReader.wordPointer;
    savedWordsRemaining = bitReader.wordsRemaining;
}

bool CMpeg1VideoDecoder::SizeMatchesPictures() const {
    const CPictureBuffer* picture = pictureBuffers[0];
    return picture != nullptr && mbWidth * 16 == picture->width && mbHeight * 16 == picture->height;
}

bool CMpeg1VideoDecoder::DecodeStep() {
    LoadReader();
    if (streamChecked == 0) {
        bitReader.NextStartCode();
        if (bitReader.Peek32() != kSequenceHeaderCode)
            throw CError("This is not an MPEG stream.");
        ++streamChecked;
    }
    // The end of the data ends the stream whether or not a sequence end code
    // came first: encoders that write none would otherwise lose their last
    // pictures. The test is on the position, not on the source running dry,
    // because the look-ahead of block decoding drains the source early.
    if (bitReader.AtEnd()) {
        if (currentPicture != nullptr)
            EndPicture();
        if (futurePicture != nullptr) {
            currentPicture = futurePicture;
            DeliverPicture();
            currentPicture = nullptr;
        }
        return false;
    }
    const uint32_t code = bitReader.Peek32();

    // A picture whose last slice was cut short by bad data still ends at the
    // next non-slice start code, so that it is shown and the count of
    // pictures (and with it every later time) stays right.
    if (currentPicture != nullptr && IsStartCode(code) && !IsSliceCode(code) && code != kSequenceErrorCode) {
        EndPicture();
        SaveReader();
        return true;
    }

    if (code == kPictureStartCode) {
        if (ParsePictureHeader() == kSkipPicture) {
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
        if (currentPicture == nullptr) {
            bitReader.Skip32();
            bitReader.NextStartCode();
        } else {
            ParseSliceHeader();
            MacroblockLoop();
        }
    } else if (IsStartCode(code)) {
        bitReader.Skip32();
        bitReader.NextStartCode();
    } else if (currentPicture == nullptr) {
        // Not a start code and no picture to continue: search on from the
        // next byte, so that a start code among these four bytes is not lost.
        bitReader.SkipBits(8);
        bitReader.NextStartCode();
    } else {
        MacroblockLoop();
    }
    SaveReader();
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

void CMpeg1VideoDecoder::MacroblockLoop() {
    for (int32_t count = 0;; ++count) {
        if (bitReader.NextBitsEqual(23, 0)) {
            // The end of the data ends the picture as any other non-slice code does.
            if (bitReader.NextStartCode() != 1) {
                EndPicture();
                return;
            }
            const uint32_t code = bitReader.Peek32();
            if (!IsSliceCode(code) && code != kSequenceErrorCode)
                EndPicture();
            return;
        }
        if (count == kMacroblocksPerStep)
            return;
        if (DecodeMacroblock() != 1) {
            bitReader.NextStartCode();
            return;
        }
    }
}

void CMpeg1VideoDecoder::SkipPicture() {
    for (;;) {
        if (bitReader.NextStartCode() != 1)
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
    if (bitReader.NextStartCode() != 1)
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
    horizontalSize = bitReader.GetBits(12);
    verticalSize = bitReader.GetBits(12);
    mbHeight = (verticalSize + 15) >> 4;
    mbWidth = (horizontalSize + 15) >> 4;
    if (pictureBuffers[0] == nullptr) {
        // Nothing could be shown of a stream that begins with an empty picture size.
        if (mbWidth == 0 || mbHeight == 0)
            throw CError("This is not an MPEG stream.");
        CreatePictureBuffers();
    }
    if (framePool != nullptr) {
        // Without effect once the pool has frames: a later size change keeps the first frames.
        framePool->Configure({kPoolFrames, mbWidth * 16, mbHeight * 16}, nullptr);
        framePool->AllocateFrames();
    }
    pelAspectRatio = static_cast<uint8_t>(bitReader.GetBits(4));
    pictureRateCode = static_cast<uint8_t>(bitReader.GetBits(4));
    pictureRateMilli = pictureRateTable[pictureRateCode];
    bitRate = bitReader.GetBits(18);
    bitReader.SkipBits(1);  // marker bit
    vbvBufferSize = bitReader.GetBits(10);
    constrainedParameters = bitReader.GetBit() != 0;
    if (bitReader.GetBit() != 0)
        LoadMatrix(&bitReader, intraMatrix);
    else
        std::memcpy(intraMatrix, defaultIntraMatrix, sizeof intraMatrix);
    if (bitReader.GetBit() != 0)
        LoadMatrix(&bitReader, nonIntraMatrix);
    else
        std::memset(nonIntraMatrix, defaultNonIntraValue, sizeof nonIntraMatrix);
    intraWeightsScale = nonIntraWeightsScale = ~0u;
    ReadExtensionAndUserData(&sequenceExtension, &sequenceUserData);
}

void CMpeg1VideoDecoder::ParseGroupOfPictures() {
    bitReader.Skip32();
    dropFrame = bitReader.GetBit() != 0;
    timeCodeHours = bitReader.GetBits(5);
    timeCodeMinutes = bitReader.GetBits(6);
    bitReader.SkipBits(1);  // marker bit
    timeCodeSeconds = bitReader.GetBits(6);
    timeCodePictures = bitReader.GetBits(6);
    const uint32_t flags = bitReader.GetBits(2);
    closedGop = (flags & 2) != 0;
    brokenLink = (flags & 1) != 0;
    ReadExtensionAndUserData(&gopExtension, &gopUserData);
}

int32_t CMpeg1VideoDecoder::ParsePictureHeader() {
    pictureStartByte = StreamBytePosition();
    bitReader.Skip32();
    temporalReference = bitReader.GetBits(10);
    pictureCodingType = bitReader.GetBits(3);
    if (pictureCodingType == kBPicture && (pastPicture == nullptr || futurePicture == nullptr))
        return kSkipPicture;
    if (pictureCodingType == kPPicture && futurePicture == nullptr)
        return kSkipPicture;
    // The macroblock layer addresses the buffers with mbWidth and mbHeight,
    // so pictures of another size than the buffers are not decoded.
    if (!SizeMatchesPictures())
        return kSkipPicture;
    vbvDelay = bitReader.GetBits(16);
    if (pictureCodingType == kPPicture || pictureCodingType == kBPicture) {
        fullPelForward = bitReader.GetBit() != 0;
        forwardRSize = RSizeOf(bitReader.GetBits(3));
        forwardF = 1u << forwardRSize;
    }
    if (pictureCodingType == kBPicture) {
        fullPelBackward = bitReader.GetBit() != 0;
        backwardRSize = RSizeOf(bitReader.GetBits(3));
        backwardF = 1u << backwardRSize;
    }
    pictureExtraInformation = bitReader.ReadExtraInformation();
    ReadExtensionAndUserData(&pictureExtension, &pictureUserData);
    currentPicture = TakeFreePicture();
    previousAddress = -1;
    return 1;
}

void CMpeg1VideoDecoder::ParseSliceHeader() {
    bitReader.EnsureWords(2);
    bitReader.SkipBitsUnchecked(24);
    sliceVerticalPosition = bitReader.GetBitsUnchecked(8);
    quantiserScale = bitReader.GetBits(5);
    sliceExtraInformation = bitReader.ReadExtraInformation();
    macroblockAddress = static_cast<int32_t>((sliceVerticalPosition - 1) * mbWidth) - 1;
    forwardPredictor = {0, 0};
    backwardPredictor = {0, 0};
    lastIntraAddress = -2;
}

}  // namespace quon
