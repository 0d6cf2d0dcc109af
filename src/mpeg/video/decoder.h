// The MPEG-1 video decoder (ISO/IEC 11172-2): the sequence, GOP, picture and
// slice headers and the decode step here; the picture store, macroblock,
// block and motion stages in files of their own, over the state of
// decoder_state.h.
#pragma once

#include <cstdint>

#include "mpeg/video/bit_reader.h"
#include "mpeg/video/decoder_state.h"
#include "mpeg/video/dsp.h"
#include "mpeg/video/picture_store.h"

namespace quon {

class CFramePool;
class IByteSource;
class IVideoDownstream;

// Why the decoder, or the system layer before it, refuses an MPEG-2 stream.
inline constexpr const char* kMpeg2StreamMessage = "This is an MPEG-2 stream, not MPEG-1.";

class CMpeg1VideoDecoder {
public:
    static constexpr int32_t kPictureBufferCount = 5;
    // Two references held in their frames, the picture being decoded, and two
    // for the renderer.
    static constexpr uint32_t kPoolFrames = 5;
    // The most macroblocks one decode step decodes.
    static constexpr int32_t kMacroblocksPerStep = 100;

    // Reads the video elementary stream from `source` (not owned): the
    // demultiplexer's video reader, or a bare elementary stream. `kernels`
    // is the table of hot kernels the stages call, chosen once.
    CMpeg1VideoDecoder(IByteSource* source, IVideoDownstream* downstream,
                       const CVideoDsp* kernels = &VideoDsp());
    // Gives a held frame back to the pool; reads nothing.
    ~CMpeg1VideoDecoder();
    CMpeg1VideoDecoder(const CMpeg1VideoDecoder&) = delete;
    CMpeg1VideoDecoder& operator=(const CMpeg1VideoDecoder&) = delete;

    // One header or up to 100 macroblocks. False once the stream has ended
    // (the held picture has then been delivered). Raises CError with
    // "This is not an MPEG stream.", kMpeg2StreamMessage, "Improper or
    // missing sequence end code.", "Not supported - D Frame", or one naming
    // the empty picture size of a first sequence header ("... 0x240.").
    bool DecodeStep();

    // Header parsers: entered on their start code, which they consume.
    void ParseSequenceHeader();
    void ParseGroupOfPictures();
    // False for a picture that is passed over.
    bool ParsePictureHeader();
    void ParseSliceHeader();

    // Picture store (picture_store.cpp).
    void CreatePictureBuffers();
    CPictureBuffer* TakeFreePicture();
    // Points the current picture at its frame when the frame's planes have
    // the picture buffers' layout, so that it needs no copy of its own; a
    // reference keeps its frame held after delivery until it is no longer one.
    void DecodeIntoFrame();
    bool IsFrameView(const CPictureBuffer* buffer) const {
        return buffer >= frameViews && buffer < frameViews + kFrameViews;
    }
    // Fills what an I picture decoded into its frame leaves between the
    // macroblock after `before` and the latest one.
    void FillBetweenSlices(int32_t before);
    // Moves a picture decoded into its frame back to its buffer (slices out of
    // order), which is then copied whole at the end.
    void DecodeIntoBuffer();
    void DropReference(CPictureBuffer* buffer, uint32_t flag);
    // The newest reference, the nearest picture at hand; the picture's buffer
    // before there is one.
    const CPictureBuffer& StandIn() const {
        return picture.futurePicture != nullptr ? *picture.futurePicture : *directSource;
    }
    // No more row copies for the current picture: it is copied whole at its
    // end, if at all (see copyFrom, copyUntil).
    void StopRowCopies() {
        copyFrom = INT32_MIN;
        copyUntil = INT32_MAX;
    }
    void EndPicture();
    void CopyToFrame();
    // Copies the macroblock rows above the latest decoded macroblock into the
    // frame while they are still in the cache; called when that macroblock
    // has left the copied rows' range (see copyFrom, copyUntil).
    void CopyFinishedRows();
    void DeliverPicture();

    // One macroblock through the macroblock stage (macroblock.h).
    bool DecodeMacroblock();

    // True when the latest sequence header's size matches the picture
    // buffers, so that the macroblock layer may address them with mbWidth
    // and mbHeight. Pictures of any other size are passed over.
    bool SizeMatchesPictures() const;

    CSequenceState sequence;
    CGopState gop;
    CPictureState picture;
    CSliceState slice;
    CMacroblockState macroblock;
    CBitReader bitReader;

    CPictureBuffer* pictureBuffers[kPictureBufferCount] = {};
    uint32_t streamChecked = 0;
    uint32_t deliveredCount = 0;

    IVideoDownstream* downstream;
    CFramePool* framePool;
    const CVideoDsp* dsp;
    // Where the current picture's start code lies in the elementary stream,
    // so that its frame can carry the coded size.
    uint64_t pictureStartByte = 0;
    // The current picture's macroblocks below copyFrom are in its frame, and
    // CopyFinishedRows is due once one at copyUntil or beyond is decoded. A
    // slice that goes back above copyFrom stops the row copies (copyFrom
    // INT32_MIN, copyUntil INT32_MAX): the whole picture is then copied at its
    // end, as it is when no row was copied before.
    int32_t copyFrom = 0;
    int32_t copyUntil = 0;
    // Pictures decoded straight into their frames (planes and frame are the
    // frame's): at most two references and the current picture. While the
    // current picture is one, directSource is the buffer it would otherwise
    // have been decoded into, and StandIn() the picture whose samples fill the
    // macroblocks it leaves undecoded: the blocks from directCutBlocks on of
    // directCutAt (a macroblock cut off by the end of the data), the
    // macroblocks after the last one decoded and, in I pictures, those
    // between slices. Its macroblock addresses only rise.
    static constexpr int32_t kFrameViews = 3;
    CPictureBuffer frameViews[kFrameViews] = {{nullptr, nullptr, nullptr, 0, 0},
                                              {nullptr, nullptr, nullptr, 0, 0},
                                              {nullptr, nullptr, nullptr, 0, 0}};
    CPictureBuffer* directSource = nullptr;
    int32_t directCutAt = INT32_MAX;
    int32_t directCutBlocks = 0;

private:
    bool Step();
    // At the end of the data: ends the current picture and delivers the
    // reference held back.
    void FinishStream();
    void MacroblockLoop();
    void SkipPicture();
    void PassOverZeroBytes();
    // Consumes an extension and a user data block that follow a header,
    // each at most once, extension first.
    void ReadExtensionAndUserData(ByteBufferPtr* extension, ByteBufferPtr* userData);
};

}  // namespace quon
