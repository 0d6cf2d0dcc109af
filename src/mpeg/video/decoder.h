// The MPEG-1 video decoder (ISO/IEC 11172-2): the sequence, GOP, picture and
// slice headers and the decode step here; the picture store, macroblock,
// block and motion stages in files of their own, over the state of
// decoder_state.h: the sequence's, shared read-only by the stages, one
// picture's and one slice's.
#pragma once

#include <cstdint>

#include "frames/picture_format.h"
#include "frames/picture_time.h"
#include "mpeg/video/bit_reader.h"
#include "mpeg/video/decode_mode.h"
#include "mpeg/video/decoder_state.h"
#include "mpeg/video/dsp.h"
#include "mpeg/video/picture_store.h"

namespace quon {

class IByteSource;
class IVideoDownstream;

// Why the decoder, or the system layer before it, refuses an MPEG-2 stream.
inline constexpr const char* kMpeg2StreamMessage = "This is an MPEG-2 stream, not MPEG-1.";
// Why a stream ends with an error when its data ends before the last
// macroblock of a picture.
inline constexpr const char* kStreamCutMessage = "The stream ends inside a picture.";

class CMpeg1VideoDecoder {
public:
    // Two references held in their frames, the picture being decoded, and two
    // for the renderer.
    static constexpr uint32_t kPoolFrames = 5;
    // The most macroblocks one decode step decodes.
    static constexpr int32_t kMacroblocksPerStep = 100;

    // Reads the video elementary stream from `source` (not owned): the
    // demultiplexer's video reader, or a bare elementary stream. `mode`
    // picks how pictures are reconstructed, and with it the kernel table.
    CMpeg1VideoDecoder(IByteSource* source, IVideoDownstream* downstream, DecodeMode mode);
    CMpeg1VideoDecoder(const CMpeg1VideoDecoder&) = delete;
    CMpeg1VideoDecoder& operator=(const CMpeg1VideoDecoder&) = delete;

    // One header or up to 100 macroblocks. False once the stream has ended
    // (the held picture has then been delivered). Raises CError with
    // "This is not an MPEG stream.", kMpeg2StreamMessage, kStreamCutMessage
    // (once the held picture has been delivered), kEndOfDataMessage (in the
    // first step only), "Not supported - D Frame", or one naming the empty
    // picture size of a first sequence header ("... 0x240.").
    bool DecodeStep();

    // What the latest sequence header says, once the first step has read one.
    void PictureSize(uint32_t* width, uint32_t* height) const {
        *width = sequence.horizontalSize;
        *height = sequence.verticalSize;
    }
    // Pictures a second, exactly (30 for a forbidden or reserved code).
    CFrameRate FrameRate() const;
    // The shape of a sample from the pel aspect ratio; {0, 0} where it is not known.
    CSampleAspect SampleAspect() const;

    // Before the first step of a decoder that starts at an I picture in the
    // middle of a stream (a seek; its sequence header first): the first
    // picture it delivers is number `first` in display order, and those
    // before `presentFrom` are decoded only as far as later ones need them
    // (references) and not delivered; with `passOverB`, B pictures among
    // them are not decoded at all (nothing predicts from them; only a
    // damaged stream may read otherwise then).
    void StartAt(uint32_t first, uint32_t presentFrom, bool passOverB = true) {
        store.StartAt(first, presentFrom, passOverB);
    }
    // Pictures delivered or passed over, counted from the first one's number.
    uint32_t DeliveredCount() const { return store.DeliveredCount(); }

    // The state as the headers left it, read-only: for tests and tools.
    const CSequenceState& Sequence() const { return sequence; }
    const CGopState& Gop() const { return gop; }
    const CPictureState& Picture() const { return picture; }
    const CSliceState& Slice() const { return slice; }
    const CMacroblockState& Macroblock() const { return macroblock; }
    const CPictureStore& Store() const { return store; }
    CPictureStore& StoreForTesting() { return store; }

private:
    bool Step();
    void FinishStream();
    void EndPicture();
    void MacroblockLoop();
    // The picture's last macroblock has been decoded (the latest one, unless
    // its slices came out of order), from no further than the data reaches
    // and without an invalid code word in its header. Data cut inside its
    // blocks where the zeros after the data read as their last code words
    // cannot be told from a whole picture.
    bool LastMacroblockDecoded() const;
    // One macroblock through the macroblock stage (macroblock.h); false for bad data.
    bool DecodeMacroblock();
    // Publishes the rows above the latest macroblock as done.
    void PublishRows();
    void SkipPicture();
    void PassOverZeroBytes();
    void ParseSequenceHeader();
    void ParseGroupOfPictures();
    // False for a picture that is passed over.
    bool ParsePictureHeader();
    void ParseSliceHeader();
    // Consumes an extension and a user data block that follow a header,
    // each at most once, extension first.
    void ReadExtensionAndUserData(ByteBufferPtr* extension, ByteBufferPtr* userData);

    CSequenceState sequence;
    CGopState gop;
    CPictureState picture;
    CSliceState slice;
    CMacroblockState macroblock;
    CBitReader bitReader;
    CPictureStore store;
    CFramePool* framePool;
    // Set once the first sequence header has been read.
    uint32_t streamChecked = 0;
    // From a picture's start code until the data ends right after its last
    // macroblock (zero bits aside), or a start code other than a slice's ends
    // it: the end of the data here cuts the picture. A picture that is passed
    // over is not decoded, so it is never known to be cut.
    bool pictureIncomplete = false;
    // A slice went back over decoded macroblocks after the picture's last
    // one: slices out of order, after which the last macroblock decoded may
    // lie anywhere.
    bool lastBeforeSlicesWentBack = false;
};

}  // namespace quon
