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
        if (buffer->referenceFlags == kFreePicture)
            return buffer;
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

void CMpeg1VideoDecoder::CopyToFrame() {
    CPictureBuffer* buffer = picture.currentPicture;
    if (buffer->frame == nullptr) {
        CVideoFrame* frame = nullptr;
        if (framePool == nullptr || !framePool->Acquire(&frame))
            return;
        buffer->frame = frame;
    }
    // Display order differs from coding order: what the frame holds is known only now.
    static constexpr uint8_t kFrameTypes[] = {kUnknownPicture, kIntraPicture, kPredictedPicture,
                                              kBidirectionalPicture, kDcPicture};
    const uint32_t type = picture.pictureCodingType;
    buffer->frame->pictureType = type < std::size(kFrameTypes) ? kFrameTypes[type] : uint8_t{kUnknownPicture};
    const uint64_t end = bitReader.BytePosition();
    buffer->frame->codedSize =
        end > pictureStartByte ? static_cast<uint32_t>(std::min<uint64_t>(end - pictureStartByte, UINT32_MAX))
                               : 0;
    CFrameView to;
    if (!LockView(buffer->frame, &to))
        return;
    // The buffer's own size, not mbWidth: a later sequence header may have changed that.
    const uint32_t columns = buffer->width;
    const uint32_t rows = std::min(to.height, buffer->height);
    const uint32_t width = std::min(to.width, columns);
    dsp->copyPlane(to.y, to.yPitch, buffer->y.get(), columns, width, rows);
    dsp->copyPlane(to.cr, to.chromaPitch, buffer->cr.get(), columns / 2, width / 2, rows / 2);
    dsp->copyPlane(to.cb, to.chromaPitch, buffer->cb.get(), columns / 2, width / 2, rows / 2);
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
