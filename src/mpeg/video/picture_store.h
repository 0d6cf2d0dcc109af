// The decoder's pictures: the one each new picture is decoded into (a pool
// frame's planes where the frame has a buffer's layout, else planes of its
// own copied into the frame at its end), how the references move on, and the
// delivery of complete pictures in display order. Several pictures may be in
// flight: each has its own buffer with its own row progress, and a buffer is
// reused only once nothing reads it any more.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mpeg/video/picture_state.h"

namespace quon {

class CFramePool;
class CVideoFrame;
class IVideoDownstream;
struct CVideoDsp;

// Reference flags of a picture buffer.
enum PictureReference : uint32_t { kFreePicture = 0, kPastPicture = 2, kFuturePicture = 4 };

// A plane from calloc: large ones come as fresh zero pages, not cleared a
// second time.
struct CFreeDeleter {
    void operator()(uint8_t* plane) const { std::free(plane); }
};
using PlanePtr = std::unique_ptr<uint8_t[], CFreeDeleter>;

// One picture: planes Y, Cb, Cr without border, strides width and width / 2,
// and how many of its macroblock rows are done. The size is that of the first
// sequence header and never changes.
struct CPictureBuffer {
    // Planes of its own, cleared.
    CPictureBuffer(uint32_t width, uint32_t height);
    // Planes of someone else's (a pool frame's), with the same strides.
    CPictureBuffer(uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t width, uint32_t height);

    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    CVideoFrame* frame;  // the pool frame the picture is delivered in; not owned
    uint32_t referenceFlags;
    uint32_t width;   // luminance samples a row, a multiple of 16
    uint32_t height;  // luminance rows, a multiple of 16
    CRowProgress rows;

    // The store's bookkeeping.
    bool inUse = false;           // from its start until it is delivered or dropped
    bool frameHeld = false;       // the store holds `frame` after delivering it
    bool decodedInFrame = false;  // the planes are the frame's
    int32_t readers = 0;          // pictures in flight that read it
    // The decoder's: rows of it were written after they were published, so
    // the pictures that read it while it was decoded may have seen others.
    bool rewritten = false;

    // Own planes, made on first need.
    void UseOwnPlanes();

private:
    PlanePtr ownY, ownCb, ownCr;
};

// Copies macroblocks first up to end (addresses) between two pictures of one size.
void CopyMacroblocks(const CVideoDsp& dsp, const CPictureBuffer& from, const CPictureBuffer& to,
                     int32_t first, int32_t end);
// Copies the blocks from `first` on (0-3 luminance, 4 Cb, 5 Cr) of the
// macroblock at `address` between two pictures of one size.
void CopyBlocks(const CVideoDsp& dsp, const CPictureBuffer& from, const CPictureBuffer& to, int32_t address,
                int32_t first);

class CPictureStore {
public:
    // `downstream` (not owned, may be null) gives the frame pool and takes the
    // pictures; `dsp` copies the planes.
    CPictureStore(IVideoDownstream* downstream, const CVideoDsp& dsp);
    // Gives held frames back to the pool.
    ~CPictureStore();
    CPictureStore(const CPictureStore&) = delete;
    CPictureStore& operator=(const CPictureStore&) = delete;

    bool HasBuffers() const { return width != 0; }
    // The size of every picture, that of the first sequence header in macroblocks.
    void CreateBuffers(uint32_t mbWidth, uint32_t mbHeight);
    // True when pictures of this size in macroblocks fit the buffers, so that
    // the macroblock layer may address them with it.
    bool SizeMatches(uint32_t mbWidth, uint32_t mbHeight) const;

    // The references for the next picture, as the pictures started so far
    // leave them.
    CPictureBuffer* Past() const { return past; }
    CPictureBuffer* Future() const { return future; }
    // What fills the macroblocks a picture leaves out: the newest reference,
    // or a cleared picture before there is one.
    CPictureBuffer* StandIn();

    // A buffer for a picture of type `type` that starts now, with a pool frame
    // when one is to be had, its rows not done; the references it reads
    // (past, future) are counted as read until FinishPicture. An I or P picture
    // becomes the newest reference at once, so that the pictures after it
    // predict from it while it is decoded.
    CPictureBuffer* StartPicture(uint32_t type);
    // After the picture's decoding (on whichever thread decoded it): copies it
    // into its frame when it was not decoded there, and writes the frame's
    // picture type and coded size.
    void CopyToFrame(CPictureBuffer* buffer, uint32_t type, uint32_t codedSize) const;
    // In the order pictures started: the picture is complete and the one due
    // for display leaves (a B picture itself, else the reference before it);
    // `rateMilli` is the picture rate in pictures per 1,000 s (0: not known).
    void FinishPicture(CPictureBuffer* buffer, uint32_t type, uint32_t rateMilli);
    // A picture that is not shown (cut off before its first macroblock, or
    // abandoned): it is no reference, and its frame goes back.
    void DropPicture(CPictureBuffer* buffer, uint32_t type);
    // At the end of the data: delivers the reference held back.
    void FinishStream(uint32_t rateMilli);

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

    // How many buffers exist (they are made as pictures in flight need them).
    size_t BufferCount() const { return buffers.size(); }
    CPictureBuffer* BufferForTesting(size_t i) const { return buffers[i].get(); }
    void SetDeliveredCountForTesting(uint32_t count) { deliveredCount = count; }

private:
    CPictureBuffer* TakeFreeBuffer();
    void Unread(CPictureBuffer* buffer);
    void DropReference(CPictureBuffer* buffer, uint32_t flag);
    // Gives a buffer that nothing needs any more back, with its frame.
    void Recycle(CPictureBuffer* buffer);
    void DeliverPicture(CPictureBuffer* buffer, uint32_t rateMilli);

    IVideoDownstream* downstream;
    CFramePool* framePool;
    const CVideoDsp& dsp;
    uint32_t width = 0, height = 0;
    std::vector<std::unique_ptr<CPictureBuffer>> buffers;
    CPictureBuffer* past = nullptr;
    CPictureBuffer* future = nullptr;
    // What each started picture reads, by buffer, until it finishes.
    struct CReads {
        CPictureBuffer* picture;
        CPictureBuffer* past;
        CPictureBuffer* future;
    };
    std::vector<CReads> reads;
    // The reference that is delivered once the next one finishes.
    CPictureBuffer* heldBack = nullptr;
    std::unique_ptr<CPictureBuffer> blank;
    uint32_t deliveredCount = 0;
    uint32_t firstShown = 0;
    bool passOverBPictures = false;
};

}  // namespace quon
