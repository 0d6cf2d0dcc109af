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
    dsp.copyPlane(to.y + size_t{first} * to.yPitch, to.yPitch, buffer.y + size_t{first} * columns, columns,
                  width, rows - first);
    const size_t chroma = size_t{first / 2} * (columns / 2);
    const size_t chromaTo = size_t{first / 2} * to.chromaPitch;
    dsp.copyPlane(to.cr + chromaTo, to.chromaPitch, buffer.cr + chroma, columns / 2, width / 2,
                  rows / 2 - first / 2);
    dsp.copyPlane(to.cb + chromaTo, to.chromaPitch, buffer.cb + chroma, columns / 2, width / 2,
                  rows / 2 - first / 2);
}

// Copies macroblocks first up to end (addresses) between two pictures of one size.
void CopyMacroblocks(const CVideoDsp& dsp, const CPictureBuffer& from, const CPictureBuffer& to,
                     int32_t first, int32_t end) {
    const int32_t mbWidth = static_cast<int32_t>(from.width / 16);
    const size_t width = from.width;
    // A run within one row, then whole rows at once.
    auto copy = [&](int32_t address, int32_t columns, int32_t rows) {
        const size_t x = static_cast<size_t>(address % mbWidth), y = static_cast<size_t>(address / mbWidth);
        const size_t luma = y * 16 * width + x * 16, chroma = y * 8 * (width / 2) + x * 8;
        const auto w = static_cast<uint32_t>(columns), h = static_cast<uint32_t>(rows);
        dsp.copyPlane(to.y + luma, width, from.y + luma, width, w * 16, h * 16);
        dsp.copyPlane(to.cb + chroma, width / 2, from.cb + chroma, width / 2, w * 8, h * 8);
        dsp.copyPlane(to.cr + chroma, width / 2, from.cr + chroma, width / 2, w * 8, h * 8);
    };
    if (mbWidth == 0)
        return;
    while (first < end) {
        const int32_t column = first % mbWidth;
        if (column != 0 || end - first < mbWidth) {
            const int32_t columns = std::min(end - first, mbWidth - column);
            copy(first, columns, 1);
            first += columns;
        } else {
            const int32_t rows = (end - first) / mbWidth;
            copy(first, mbWidth, rows);
            first += rows * mbWidth;
        }
    }
}

// Copies the blocks from `first` on (0-3 luminance, 4 Cb, 5 Cr) of the
// macroblock at `address` between two pictures of one size.
void CopyBlocks(const CVideoDsp& dsp, const CPictureBuffer& from, const CPictureBuffer& to, int32_t address,
                int32_t first) {
    const auto mbWidth = static_cast<int32_t>(from.width / 16);
    if (mbWidth == 0)
        return;
    const size_t width = from.width;
    const auto x = static_cast<size_t>(address % mbWidth), y = static_cast<size_t>(address / mbWidth);
    for (int32_t i = first; i < 6; ++i) {
        const bool luma = i < 4;
        const size_t stride = luma ? width : width / 2;
        const size_t at = luma ? (y * 16 + static_cast<size_t>(i >> 1) * 8) * stride + x * 16 +
                                     static_cast<size_t>(i & 1) * 8
                               : y * 8 * stride + x * 8;
        const uint8_t* source = luma ? from.y : i == 4 ? from.cb : from.cr;
        uint8_t* target = luma ? to.y : i == 4 ? to.cb : to.cr;
        dsp.copyPlane(target + at, stride, source + at, stride, 8, 8);
    }
}

}  // namespace

CPictureBuffer::CPictureBuffer(uint32_t width, uint32_t height)
    // Cleared once, so that macroblocks a stream never codes show the same on every run.
    : CPictureBuffer(nullptr, nullptr, nullptr, width, height) {
    ownY = ClearedPlane(size_t{width} * height);
    ownCb = ClearedPlane(size_t{width} * height / 4);
    ownCr = ClearedPlane(size_t{width} * height / 4);
    y = ownY.get();
    cb = ownCb.get();
    cr = ownCr.get();
}

CPictureBuffer::CPictureBuffer(uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t width, uint32_t height)
    : y(y), cb(cb), cr(cr), frame(nullptr), referenceFlags(kFreePicture), width(width), height(height) {}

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

void CMpeg1VideoDecoder::DecodeIntoFrame() {
    CPictureBuffer* buffer = picture.currentPicture;
    const uint32_t type = picture.pictureCodingType;
    if (type < kIPicture || type > kBPicture)
        return;
    CPictureBuffer* view = nullptr;
    for (CPictureBuffer& v : frameViews)
        if (v.referenceFlags == kFreePicture)
            view = &v;
    // At most two views are references, so one of three is always free.
    assert(view != nullptr);
    // A frame left on a view by a picture that never ended serves again.
    if (view->frame != nullptr && buffer->frame == nullptr)
        std::swap(view->frame, buffer->frame);
    if (view->frame != nullptr) {
        framePool->Release(view->frame);
        view->frame = nullptr;
    }
    // Only planes that stay where they are without a lock can be decoded into.
    CFrameView to;
    if (!AttachFrame(framePool, buffer) || !MemoryPlanes(buffer->frame, &to))
        return;
    if (to.yPitch != buffer->width || to.chromaPitch != buffer->width / 2 || to.width < buffer->width ||
        to.height < buffer->height)
        return;
    view->y = to.y;
    view->cb = to.cb;
    view->cr = to.cr;
    view->width = buffer->width;
    view->height = buffer->height;
    std::swap(view->frame, buffer->frame);
    directSource = buffer;
    directCutAt = INT32_MAX;
    // Nothing to copy row by row.
    StopRowCopies();
    picture.currentPicture = view;
}

void CMpeg1VideoDecoder::FillBetweenSlices(int32_t before) {
    if (picture.pictureCodingType == kIPicture)
        CopyMacroblocks(*dsp, StandIn(), *picture.currentPicture, before + 1, macroblock.previousAddress);
}

void CMpeg1VideoDecoder::DecodeIntoBuffer() {
    CPictureBuffer* view = picture.currentPicture;
    CPictureBuffer* buffer = directSource;
    CopyMacroblocks(*dsp, *view, *buffer, 0, macroblock.previousAddress + 1);
    std::swap(view->frame, buffer->frame);
    picture.currentPicture = buffer;
    // Copied whole at the end.
    StopRowCopies();
}

// A view that is no longer a reference gives up its frame; the renderer may still hold it.
void CMpeg1VideoDecoder::DropReference(CPictureBuffer* buffer, uint32_t flag) {
    buffer->referenceFlags &= ~flag;
    if (IsFrameView(buffer) && buffer->referenceFlags == kFreePicture && buffer->frame != nullptr) {
        framePool->Release(buffer->frame);
        buffer->frame = nullptr;
    }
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
            DropReference(picture.pastPicture, kPastPicture);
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
        StopRowCopies();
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
    if (IsFrameView(buffer)) {
        // What the picture did not decode comes from the stand-in.
        int32_t decoded = macroblock.previousAddress + 1;
        if (directCutAt < decoded) {
            CopyBlocks(*dsp, StandIn(), *buffer, directCutAt, directCutBlocks);
            decoded = directCutAt + 1;
        }
        const auto macroblocks = static_cast<int32_t>((buffer->width / 16) * (buffer->height / 16));
        CopyMacroblocks(*dsp, StandIn(), *buffer, std::max(decoded, 0), macroblocks);
        return;
    }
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
        CVideoFrame* frame = buffer->frame;
        frame->time = PictureTime(deliveredCount, {rate, 1000});
        // A reference in its frame reads on from it: the frame stays held
        // for the decoder as well.
        if (IsFrameView(buffer) && buffer->referenceFlags != kFreePicture)
            framePool->Hold(frame);
        else
            buffer->frame = nullptr;
        downstream->DeliverFrame(frame);
    }
    ++deliveredCount;
}

}  // namespace quon
