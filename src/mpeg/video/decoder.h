// The MPEG-1 video decoder (ISO/IEC 11172-2): headers and the decode step
// here, the macroblock layer, blocks, inverse DCT and motion compensation in
// files of their own. All stages share the fields of CMpeg1VideoDecoder.
#pragma once

#include <cstdint>

#include "mpeg/video/bit_reader.h"
#include "mpeg/video/dsp.h"
#include "mpeg/video/picture_store.h"

namespace quon {

class CFramePool;
class CMpegVideoStreamReader;
class IVideoDownstream;

// picture_coding_type (ISO/IEC 11172-2, 2.4.3.4).
enum PictureCodingType : uint32_t { kIPicture = 1, kPPicture = 2, kBPicture = 3, kDPicture = 4 };

// One entry of a table-driven variable-length decode; {-1, 0} marks an index
// that starts no valid code word (nothing is consumed).
struct VlcEntry {
    int32_t value;
    int32_t length;
};

// The same in two bytes, for the large tables the macroblock layer indexes
// with 11 bits: 4 KB each instead of 16 stay in the first-level cache beside
// the coefficient tables.
struct CompactVlcEntry {
    int8_t value;
    int8_t length;
};

// ISO/IEC 11172-2 Tables B.2b/B.2c: the flags of a macroblock_type code word.
struct MacroblockTypeEntry {
    uint8_t quant;
    uint8_t motionForward;
    uint8_t motionBackward;
    uint8_t pattern;
    uint8_t intra;
    int32_t length;
};

// A motion vector, predictor, or horizontal/vertical pair of codes or
// residuals; vectors and predictors in half-pel units of the luminance plane.
struct MotionVector {
    int32_t x;
    int32_t y;
};

// A decoded run/level pair; run 64 marks the end of block, 65 an invalid code
// word (vlc_tables.h), above every run an escape can carry.
struct RunLevel {
    int32_t run;
    int32_t level;
};

class CMpeg1VideoDecoder {
public:
    static constexpr int32_t kPictureBufferCount = 5;
    static constexpr uint32_t kPoolFrames = 3;
    // The most macroblocks one decode step decodes.
    static constexpr int32_t kMacroblocksPerStep = 100;
    // ParsePictureHeader's result for a picture that is passed over.
    static constexpr int32_t kSkipPicture = -10;

    CMpeg1VideoDecoder(CMpegVideoStreamReader* reader, IVideoDownstream* downstream);
    // Gives a held frame back to the pool; reads nothing.
    ~CMpeg1VideoDecoder();
    CMpeg1VideoDecoder(const CMpeg1VideoDecoder&) = delete;
    CMpeg1VideoDecoder& operator=(const CMpeg1VideoDecoder&) = delete;

    // One header or up to 100 macroblocks. False once the stream has ended
    // (the held picture has then been delivered). Raises CError with
    // "This is not an MPEG stream.", "Improper or missing sequence end code."
    // or "Not supported - D Frame".
    bool DecodeStep();

    // Header parsers: entered on their start code, which they consume.
    void ParseSequenceHeader();
    void ParseGroupOfPictures();
    int32_t ParsePictureHeader();  // 1, or kSkipPicture
    void ParseSliceHeader();

    // Picture store (picture_store.cpp).
    void CreatePictureBuffers();
    CPictureBuffer* TakeFreePicture();
    void EndPicture();
    void CopyToFrame();
    void DeliverPicture();

    // Macroblock layer (macroblock.cpp): builds the tables below once.
    void BuildMacroblockTables();
    // 1 when a macroblock was decoded, anything else for bad data (the step
    // then drops the rest of the slice).
    int32_t DecodeMacroblock();
    static MotionVector ReconstructVector(int32_t f, bool fullPel, int32_t codeX, int32_t codeY,
                                          int32_t residualX, int32_t residualY, MotionVector* predictor);

    // Block layer (block.cpp).
    void DecodeBlock(int32_t index);
    // DecodeBlock without the transform: the dequantised coefficients stay in
    // `block`; returns how many are non-zero, and the raster position of the
    // last of them through lastNonZero.
    int32_t DecodeBlockCoefficients(int32_t index, int32_t* lastNonZero);
    RunLevel DecodeCoefficient(const uint16_t* table);

    // Reconstruction (motion.cpp); i is the block index 0-5.
    static uint8_t ClampPixel(int32_t x) { return static_cast<uint8_t>(x <= 0 ? 0 : x >= 255 ? 255 : x); }
    void StoreIntra(int32_t i);
    void PredictForward(int32_t i, MotionVector vector, bool notCoded);
    void PredictBackward(int32_t i, MotionVector vector, bool notCoded);
    void PredictBidirectional(int32_t i, MotionVector forward, MotionVector backward, bool notCoded);
    void SkipPMacroblocks(int32_t first, int32_t last);
    void SkipBMacroblocks(int32_t first, int32_t last);
    // The exact mode's reconstruction (motion_exact.cpp): a prediction from the
    // forward reference, the backward one, or both (either vector may be null).
    void PredictExact(int32_t i, const MotionVector* forward, const MotionVector* backward, bool notCoded);
    void SkipBMacroblocksExact(int32_t first, int32_t last);
    // Before the first decode step: pictures as ISO/IEC 11172-2 defines them
    // (exact inverse DCT, saturating dequantisation, rounded four-sample and
    // bidirectional prediction) instead of the fast design.
    void SetExactDecoding(bool exact) {
        exactDecoding = exact;
        dsp = exact ? &ExactVideoDsp() : &VideoDsp();
    }
    // Fills `out` (size x size samples, row stride size) from the reference plane.
    static void BuildPrediction(const uint8_t* plane, int32_t x, int32_t y, int32_t stride, int32_t fullX,
                                int32_t fullY, int32_t halfX, int32_t halfY, int32_t size, uint8_t* out);

    // True when the latest sequence header's size matches the picture
    // buffers, so that the macroblock layer may address them with mbWidth
    // and mbHeight. Pictures of any other size are passed over.
    bool SizeMatchesPictures() const;

    // Sequence header.
    uint32_t horizontalSize;
    uint32_t verticalSize;
    uint32_t mbHeight;
    uint32_t mbWidth;
    uint8_t pelAspectRatio;
    uint8_t pictureRateCode;
    uint32_t bitRate;
    uint32_t vbvBufferSize;
    bool constrainedParameters;
    uint8_t intraMatrix[64];     // raster order, row = vertical frequency
    uint8_t nonIntraMatrix[64];  // raster order
    // Matrix entries times the quantiser scale that they were made for, so a
    // coefficient needs no multiplication for its weight; any scale above 31
    // marks them stale after a matrix changes.
    uint16_t intraWeights[64];
    uint16_t nonIntraWeights[64];
    uint32_t intraWeightsScale;
    uint32_t nonIntraWeightsScale;
    ByteBufferPtr sequenceExtension;
    ByteBufferPtr sequenceUserData;

    // Group of pictures header: kept only.
    bool dropFrame;
    uint32_t timeCodeHours;
    uint32_t timeCodeMinutes;
    uint32_t timeCodeSeconds;
    uint32_t timeCodePictures;
    bool closedGop;
    bool brokenLink;
    ByteBufferPtr gopExtension;
    ByteBufferPtr gopUserData;

    // Picture header.
    uint32_t temporalReference;  // not used for order or timing
    uint32_t pictureCodingType;  // 1 I, 2 P, 3 B, 4 D; other values as read
    uint32_t vbvDelay;
    bool fullPelForward;
    uint32_t forwardRSize;
    uint32_t forwardF;
    bool fullPelBackward;
    uint32_t backwardRSize;
    uint32_t backwardF;
    ByteBufferPtr pictureExtraInformation;
    ByteBufferPtr pictureExtension;
    ByteBufferPtr pictureUserData;

    // Slice header.
    uint32_t sliceVerticalPosition;  // 1-175
    uint32_t quantiserScale;
    ByteBufferPtr sliceExtraInformation;

    // Macroblock state (macroblock, block and motion stages).
    int32_t macroblockAddress;
    int32_t previousAddress;
    MotionVector forwardCode;      // horizontal, vertical
    MotionVector forwardResidual;  // horizontal, vertical
    MotionVector backwardCode;
    MotionVector backwardResidual;
    int32_t codedBlockPattern;  // bit 5 = block 0 ... bit 0 = block 5; -1 after an invalid code word
    uint8_t macroblockIntra;
    uint8_t previousForward;
    uint8_t previousBackward;
    int32_t lastIntraAddress;
    MotionVector forwardPredictor;
    MotionVector backwardPredictor;
    alignas(32) int16_t block[64];
    int16_t dcPredictor[3];  // Y, Cb, Cr, times 8

    // Reader position between steps.
    int32_t savedBitOffset;
    uint32_t* savedWordPointer;
    int32_t savedWordsRemaining;
    uint32_t* wordBuffer;  // CBitReader::kWordBufferWords words, owned
    uint32_t wordCapacity;

    // Pictures.
    CPictureBuffer* pastPicture;
    CPictureBuffer* futurePicture;
    CPictureBuffer* currentPicture;
    CPictureBuffer* pictureBuffers[kPictureBufferCount];

    // Other state.
    uint32_t streamChecked;
    uint32_t deliveredCount;
    uint32_t pictureRateMilli;  // pictures per 1,000 s; 0 until the first sequence header
    CBitReader bitReader;

    // Macroblock-layer code tables (ISO/IEC 11172-2 Tables B.1, B.2b, B.2c,
    // B.4), filled once by BuildMacroblockTables.
    CompactVlcEntry addressIncrementTable[2048];
    MacroblockTypeEntry pTypeTable[64];
    MacroblockTypeEntry bTypeTable[64];
    CompactVlcEntry motionCodeTable[2048];

    IVideoDownstream* downstream;
    CFramePool* framePool;
    // The kernels for this CPU, chosen before the first decoder exists; the
    // exact mode's table in the exact mode.
    const CVideoDsp* dsp = &VideoDsp();
    bool exactDecoding = false;

private:
    void MacroblockLoop();
    void SkipPicture();
    void PassOverZeroBytes();
    // Consumes an extension and a user data block that follow a header,
    // each at most once, extension first.
    void ReadExtensionAndUserData(ByteBufferPtr* extension, ByteBufferPtr* userData);
    void SaveReader();
    void LoadReader();
};

}  // namespace quon
