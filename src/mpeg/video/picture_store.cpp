#include "mpeg/video/picture_store.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <new>

#include "frames/picture_time.h"
#include "frames/video_frame.h"
#include "mpeg/video/decoder.h"
#include "mpeg/video/tables.h"

namespace quon {

namespace {

PlanePtr ClearedPlane(size_t bytes) {
    // One byte at least, so that a null result always means failure.
    PlanePtr plane(static_cast<uint8_t*>(std::calloc(bytes != 0 ? bytes : 1, 1)));
    if (plane == nullptr)
        throw std::bad_alloc();
    return plane;
}

// Gives `buffer` a frame from `pool` unless it has one; false when none is to be had.
bool AttachFrame(CFramePool* pool, CPictureBuffer* buffer) {
    if (buffer->frame != nullptr)
        return true;
    CVideoFrame* frame = nullptr;
    if (pool == nullptr || !pool->Acquire(&frame))
        return false;
    buffer->frame = frame;
    return true;
}

// Copies luminance rows first (even) up to end of `buffer`, and their
// chrominance, into `to`, clipped to the smaller picture.
void CopyRows(const CVideoDsp& dsp, const CPictureBuffer& buffer, const CFrameView& to, uint32_t first,
              uint32_t end) {
    // The buffer's own size, not mbWidth: a later sequence header may have changed that.
    const uint32_t columns = buffer.width;
    const uint32_t rows = std::min({to.height, buffer.height, end});
    if (first >= rows)
        return;
    const uint32_t width = std::min(to.width, columns);
    dsp.copyPlane(to.y + size_t{first} * to.yPitch, to.yPitch, buffer.y.get() + size_t{first} * columns,
                  columns, width, rows - first);
    const size_t chroma = size_t{first / 2} * (columns / 2);
    const size_t chromaTo = size_t{first / 2} * to.chromaPitch;
    dsp.copyPlane(to.cr + chromaTo, to.chromaPitch, buffer.cr.get() + chroma, columns / 2, width / 2,
                  rows / 2 - first / 2);
    dsp.copyPlane(to.cb + chromaTo, to.chromaPitch, buffer.cb.get() + chroma, columns / 2, width / 2,
                  rows / 2 - first / 2);
}

}  // namespace

CPictureBuffer::CPictureBuffer(uint32_t width, uint32_t height)
    // Cleared once, so that macroblocks a stream never codes show the same on every run.
    : y(ClearedPlane(size_t{width} * height)),
      cb(ClearedPlane(size_t{width} * height / 4)),
      cr(ClearedPlane(size_t{width} * height / 4)),
      frame(nullptr),
      referenceFlags(kFreePicture),
      width(width),
      height(height) {}

void CMpeg1VideoDecoder::CreatePictureBuffers() {
    for (CPictureBuffer*& buffer : pictureBuffers)
        buffer = new CPictureBuffer(sequence.mbWidth * 16, sequence.mbHeight * 16);
}

CPictureBuffer* CMpeg1VideoDecoder::TakeFreePicture() {
    // At most two buffers are references, so one of five is always free.
    for (CPictureBuffer* buffer : pictureBuffers) {
        if (buffer->referenceFlags == kFreePicture) {
            // Nothing of the picture it starts is in a frame yet.
            copyFrom = 0;
            copyUntil = static_cast<int32_t>(buffer->width / 16);
            return buffer;
        }
    }
    assert(false);
    return nullptr;
}

void CMpeg1VideoDecoder::EndPicture() {
    CopyToFrame();
    if (picture.pictureCodingType == kIPicture || picture.pictureCodingType == kPPicture) {
        if (picture.futurePicture == nullptr) {
            // The first reference is held until the next one arrives.
            picture.futurePicture = picture.currentPicture;
            picture.futurePicture->referenceFlags |= kFuturePicture;
            picture.currentPicture = nullptr;
            return;
        }
        if (picture.pastPicture != nullptr)
            picture.pastPicture->referenceFlags &= ~kPastPicture;
        picture.pastPicture = picture.futurePicture;
        picture.pastPicture->referenceFlags =
            (picture.pastPicture->referenceFlags & ~kFuturePicture) | kPastPicture;
        picture.futurePicture = picture.currentPicture;
        picture.futurePicture->referenceFlags |= kFuturePicture;
        // The older reference is now due for display.
        picture.currentPicture = picture.pastPicture;
    }
    DeliverPicture();
    // Slices that arrive before the next picture header must not write into
    // a picture that has left or become a reference.
    picture.currentPicture = nullptr;
}

void CMpeg1VideoDecoder::CopyFinishedRows() {
    CPictureBuffer* buffer = picture.currentPicture;
    const int32_t address = macroblock.previousAddress;
    if (buffer == nullptr || address < 0 || buffer->width < 16)
        return;
    CFrameView to;
    if (address < copyFrom || !AttachFrame(framePool, buffer) || !LockView(buffer->frame, &to)) {
        // No more rows until the picture ends, which copies it whole.
        copyFrom = INT32_MIN;
        copyUntil = INT32_MAX;
        return;
    }
    // Macroblocks are decoded in address order within a slice, so every row
    // above the latest one is done unless a later slice goes back.
    const int32_t mbWidth = static_cast<int32_t>(buffer->width / 16);
    const int32_t row = address / mbWidth;
    CopyRows(*dsp, *buffer, to, static_cast<uint32_t>(copyFrom / mbWidth) * 16,
             static_cast<uint32_t>(row) * 16);
    Unlock(buffer->frame);
    copyFrom = row * mbWidth;
    copyUntil = copyFrom + mbWidth;
}

void CMpeg1VideoDecoder::CopyToFrame() {
    CPictureBuffer* buffer = picture.currentPicture;
    if (!AttachFrame(framePool, buffer))
        return;
    // Display order differs from coding order: what the frame holds is known only now.
    static constexpr uint8_t kFrameTypes[] = {kUnknownPicture, kIntraPicture, kPredictedPicture,
                                              kBidirectionalPicture, kDcPicture};
    const uint32_t type = picture.pictureCodingType;
    buffer->frame->pictureType = type < std::size(kFrameTypes) ? kFrameTypes[type] : uint8_t{kUnknownPicture};
    const uint64_t end = bitReader.BytePosition();
    buffer->frame->codedSize =
        end > pictureStartByte ? static_cast<uint32_t>(std::min<uint64_t>(end - pictureStartByte, UINT32_MAX))
                               : 0;
    framePool->NoteFilled(buffer->frame);
    CFrameView to;
    if (!LockView(buffer->frame, &to))
        return;
    const uint32_t mbWidth = buffer->width / 16;
    // Nothing copied yet, or the row copies stopped: from the top.
    const uint32_t first = copyFrom <= 0 || mbWidth == 0 ? 0 : static_cast<uint32_t>(copyFrom) / mbWidth * 16;
    CopyRows(*dsp, *buffer, to, first, UINT32_MAX);
    Unlock(buffer->frame);
}

void CMpeg1VideoDecoder::DeliverPicture() {
    CPictureBuffer* buffer = picture.currentPicture;
    if (downstream != nullptr && buffer->frame != nullptr) {
        // The rate in pictures per 1,000 s: 30 a second until a sequence header says otherwise.
        const uint32_t rate = sequence.pictureRateMilli != 0 ? sequence.pictureRateMilli : 30000;
        buffer->frame->time = PictureTime(deliveredCount, {rate, 1000});
        downstream->DeliverFrame(buffer->frame);
        buffer->frame = nullptr;
    }
    ++deliveredCount;
}

}  // namespace quon
