// The decoder's five picture buffers: which one a new picture gets, how the
// references move on, and how complete pictures leave in display order. B
// pictures, from which nothing predicts, are decoded straight into their
// frames where a frame has a buffer's layout.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "mpeg/video/picture_state.h"

namespace quon {

class CFramePool;
class CVideoFrame;
class IVideoDownstream;
struct CMacroblockState;
struct CVideoDsp;

// Reference flags of a picture buffer.
enum PictureReference : uint32_t { kFreePicture = 0, kPastPicture = 2, kFuturePicture = 4 };

// A plane from calloc: large ones come as fresh zero pages, not cleared a
// second time.
struct CFreeDeleter {
    void operator()(uint8_t* plane) const { std::free(plane); }
};
using PlanePtr = std::unique_ptr<uint8_t[], CFreeDeleter>;

// One decoded picture: planes Y, Cb, Cr without border, strides width and
// width / 2. The size is that of the first sequence header and never changes.
struct CPictureBuffer {
    // Planes of its own, cleared.
    CPictureBuffer(uint32_t width, uint32_t height);
    // Planes of someone else's (a pool frame's), with the same strides.
    CPictureBuffer(uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t width, uint32_t height);

    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    CVideoFrame* frame;  // the pool frame holding this picture's output copy; not owned
    uint32_t referenceFlags;
    uint32_t width;   // luminance samples a row, a multiple of 16
    uint32_t height;  // luminance rows, a multiple of 16

private:
    PlanePtr ownY, ownCb, ownCr;
};

// The picture buffers and the frames pictures are decoded into: which buffer
// a new picture gets, the copies of its finished rows into its frame, how the
// references move on, and the delivery of complete pictures in display order.
class CPictureStore {
public:
    static constexpr int32_t kBufferCount = 5;
    // Pictures decoded straight into their frames: at most two references and
    // the current picture.
    static constexpr int32_t kFrameViews = 3;

    // `downstream` (not owned, may be null) gives the frame pool and takes the
    // pictures; `dsp` copies the planes.
    CPictureStore(IVideoDownstream* downstream, const CVideoDsp& dsp);
    // Gives held frames back to the pool.
    ~CPictureStore();
    CPictureStore(const CPictureStore&) = delete;
    CPictureStore& operator=(const CPictureStore&) = delete;

    bool HasBuffers() const { return buffers[0] != nullptr; }
    // The five buffers, of the first sequence header's size in macroblocks.
    void CreateBuffers(uint32_t mbWidth, uint32_t mbHeight);
    // True when pictures of this size in macroblocks fit the buffers, so that
    // the macroblock layer may address them with it.
    bool SizeMatches(uint32_t mbWidth, uint32_t mbHeight) const;

    // Gives the picture whose header `picture` holds a free buffer, or its
    // frame where the frame has a buffer's layout; `startByte` is where its
    // start code lies, so that its frame can carry the coded size.
    void StartPicture(CPictureState& picture, uint64_t startByte);
    // After a macroblock: copies the rows above it into the frame while they
    // are still in the cache, or in I pictures decoded into their frames
    // fills what the slices left out before it. `before` is the cursor
    // before the macroblock.
    void AfterMacroblock(const CPictureState& picture, int32_t before) {
        if (picture.previousAddress >= copyUntil || picture.previousAddress < copyFrom)
            CopyFinishedRows(picture);
        else if (picture.pictureCodingType == kIPicture && picture.previousAddress > before + 1 &&
                 IsFrameView(picture.currentPicture))
            FillBetweenSlices(picture, before);
    }
    // A macroblock raised after its skipped run: it may be partly in the frame.
    void MacroblockCut(const CPictureState& picture, int32_t before, CMacroblockState& macroblock);
    // A slice starts at `address`: one that goes back over decoded macroblocks
    // moves a picture decoded into its frame back to its buffer.
    void StartSlice(CPictureState& picture, int32_t address);
    // The picture is complete: the references move on and the picture due for
    // display leaves; `endByte` is where its data ended, `rateMilli` the
    // picture rate in pictures per 1,000 s (0: not known).
    void EndPicture(CPictureState& picture, uint32_t rateMilli, uint64_t endByte);
    // At the end of the data: ends the current picture and delivers the
    // reference held back.
    void FinishStream(CPictureState& picture, uint32_t rateMilli, uint64_t endByte);

    uint32_t DeliveredCount() const { return deliveredCount; }
    // A decode that starts in the middle of the stream (a seek): the next
    // picture delivered is number `first`; those before `presentFrom` are
    // completed as references only and go back to the pool unshown.
    void StartAt(uint32_t first, uint32_t presentFrom, bool passOverB) {
        deliveredCount = first;
        firstShown = presentFrom;
        passOverBPictures = passOverB;
    }
    // B pictures before the first one shown need not be decoded.
    bool PassesOverB() const { return passOverBPictures; }
    // A picture passed over before the first one shown still takes its number.
    void PassOver() { ++deliveredCount; }
    bool Shows() const { return deliveredCount >= firstShown; }

    // For tests: the buffers, the frame views, and the count from which
    // picture times go on.
    CPictureBuffer* BufferForTesting(int32_t i) const { return buffers[i]; }
    const CPictureBuffer& FrameViewForTesting(int32_t i) const { return frameViews[i]; }
    void SetDeliveredCountForTesting(uint32_t count) { deliveredCount = count; }

private:
    CPictureBuffer* TakeFreePicture();
    // Points the current picture at its frame when the frame's planes have
    // the picture buffers' layout, so that it needs no copy of its own; a
    // reference keeps its frame held after delivery until it is no longer one.
    void DecodeIntoFrame(CPictureState& picture);
    bool IsFrameView(const CPictureBuffer* buffer) const {
        return buffer >= frameViews && buffer < frameViews + kFrameViews;
    }
    // Fills what an I picture decoded into its frame leaves between the
    // macroblock after `before` and the latest one.
    void FillBetweenSlices(const CPictureState& picture, int32_t before);
    // Moves a picture decoded into its frame back to its buffer (slices out of
    // order), which is then copied whole at the end.
    void DecodeIntoBuffer(CPictureState& picture);
    void DropReference(CPictureBuffer* buffer, uint32_t flag);
    // The newest reference, the nearest picture at hand; the picture's buffer
    // before there is one.
    const CPictureBuffer& StandIn(const CPictureState& picture) const {
        return picture.futurePicture != nullptr ? *picture.futurePicture : *directSource;
    }
    // No more row copies for the current picture: it is copied whole at its
    // end, if at all (see copyFrom, copyUntil).
    void StopRowCopies() {
        copyFrom = INT32_MIN;
        copyUntil = INT32_MAX;
    }
    void CopyToFrame(const CPictureState& picture, uint64_t endByte);
    // Copies the macroblock rows above the latest decoded macroblock into the
    // frame; called when that macroblock has left the copied rows' range.
    void CopyFinishedRows(const CPictureState& picture);
    void DeliverPicture(CPictureBuffer* buffer, uint32_t rateMilli);

    IVideoDownstream* downstream;
    CFramePool* framePool;
    const CVideoDsp& dsp;
    CPictureBuffer* buffers[kBufferCount] = {};
    uint32_t deliveredCount = 0;
    uint32_t firstShown = 0;
    bool passOverBPictures = false;
    uint64_t pictureStartByte = 0;
    // The current picture's macroblocks below copyFrom are in its frame, and
    // CopyFinishedRows is due once one at copyUntil or beyond is decoded. A
    // slice that goes back above copyFrom stops the row copies (copyFrom
    // INT32_MIN, copyUntil INT32_MAX): the whole picture is then copied at its
    // end, as it is when no row was copied before.
    int32_t copyFrom = 0;
    int32_t copyUntil = 0;
    // Pictures decoded straight into their frames (planes and frame are the
    // frame's). While the
    // current picture is one, directSource is the buffer it would otherwise
    // have been decoded into, and StandIn() the picture whose samples fill the
    // macroblocks it leaves undecoded: the blocks from directCutBlocks on of
    // directCutAt (a macroblock cut off by the end of the data), the
    // macroblocks after the last one decoded and, in I pictures, those
    // between slices. Its macroblock addresses only rise.
    CPictureBuffer frameViews[kFrameViews] = {{nullptr, nullptr, nullptr, 0, 0},
                                              {nullptr, nullptr, nullptr, 0, 0},
                                              {nullptr, nullptr, nullptr, 0, 0}};
    CPictureBuffer* directSource = nullptr;
    int32_t directCutAt = INT32_MAX;
    int32_t directCutBlocks = 0;
};

}  // namespace quon
