#include "mpeg/video/picture_store.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <new>

#include "frames/picture_time.h"
#include "frames/video_frame.h"
#include "mpeg/video/dsp.h"
#include "mpeg/video/slice_state.h"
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

CPictureStore::CPictureStore(IVideoDownstream* downstream, const CVideoDsp& dsp)
    : downstream(downstream),
      framePool(downstream != nullptr ? downstream->GetFramePool() : nullptr),
      dsp(dsp) {}

CPictureStore::~CPictureStore() {
    for (CPictureBuffer*& buffer : buffers) {
        if (buffer != nullptr && buffer->frame != nullptr && framePool != nullptr) {
            framePool->Release(buffer->frame);
            buffer->frame = nullptr;
        }
        delete buffer;
        buffer = nullptr;
    }
    for (CPictureBuffer& view : frameViews)
        if (view.frame != nullptr && framePool != nullptr)
            framePool->Release(view.frame);
}

void CPictureStore::CreateBuffers(uint32_t mbWidth, uint32_t mbHeight) {
    for (CPictureBuffer*& buffer : buffers)
        buffer = new CPictureBuffer(mbWidth * 16, mbHeight * 16);
}

bool CPictureStore::SizeMatches(uint32_t mbWidth, uint32_t mbHeight) const {
    const CPictureBuffer* buffer = buffers[0];
    return buffer != nullptr && mbWidth * 16 == buffer->width && mbHeight * 16 == buffer->height;
}

void CPictureStore::StartPicture(CPictureState& picture, uint64_t startByte) {
    pictureStartByte = startByte;
    picture.currentPicture = TakeFreePicture();
    picture.previousAddress = -1;
    picture.rows.Reset();
    picture.nextRowAt = 0;
    DecodeIntoFrame(picture);
}

void CPictureStore::MacroblockCut(const CPictureState& picture, int32_t before,
                                  CMacroblockState& macroblock) {
    if (IsFrameView(picture.currentPicture) && picture.previousAddress != before) {
        FillBetweenSlices(picture, before);
        directCutAt = picture.previousAddress;
        directCutBlocks = macroblock.blocksPlaced;
        macroblock.blocksPlaced = 0;
    }
}

void CPictureStore::StartSlice(CPictureState& picture, int32_t address) {
    if (IsFrameView(picture.currentPicture) && address < picture.previousAddress)
        DecodeIntoBuffer(picture);
}

void CPictureStore::FinishStream(CPictureState& picture, uint32_t rateMilli, uint64_t endByte) {
    // A picture cut off before its first macroblock has nothing of its own
    // to show, only what its buffer held before.
    if (picture.currentPicture != nullptr && picture.previousAddress < 0)
        picture.currentPicture = nullptr;
    if (picture.currentPicture != nullptr)
        EndPicture(picture, rateMilli, endByte);
    if (picture.futurePicture != nullptr) {
        picture.currentPicture = picture.futurePicture;
        DeliverPicture(picture.currentPicture, rateMilli);
        picture.currentPicture = nullptr;
    }
}

CPictureBuffer* CPictureStore::TakeFreePicture() {
    // At most two buffers are references, so one of five is always free.
    for (CPictureBuffer* buffer : buffers) {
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

void CPictureStore::DecodeIntoFrame(CPictureState& picture) {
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

void CPictureStore::FillBetweenSlices(const CPictureState& picture, int32_t before) {
    if (picture.pictureCodingType == kIPicture)
        CopyMacroblocks(dsp, StandIn(picture), *picture.currentPicture, before + 1, picture.previousAddress);
}

void CPictureStore::DecodeIntoBuffer(CPictureState& picture) {
    CPictureBuffer* view = picture.currentPicture;
    CPictureBuffer* buffer = directSource;
    CopyMacroblocks(dsp, *view, *buffer, 0, picture.previousAddress + 1);
    std::swap(view->frame, buffer->frame);
    picture.currentPicture = buffer;
    // Copied whole at the end.
    StopRowCopies();
}

// A view that is no longer a reference gives up its frame; the renderer may still hold it.
void CPictureStore::DropReference(CPictureBuffer* buffer, uint32_t flag) {
    buffer->referenceFlags &= ~flag;
    if (IsFrameView(buffer) && buffer->referenceFlags == kFreePicture && buffer->frame != nullptr) {
        framePool->Release(buffer->frame);
        buffer->frame = nullptr;
    }
}

void CPictureStore::EndPicture(CPictureState& picture, uint32_t rateMilli, uint64_t endByte) {
    // Every row is done, a damaged picture's too: nothing waits for more.
    if (picture.currentPicture != nullptr)
        picture.rows.Publish(static_cast<int32_t>(picture.currentPicture->height / 16));
    CopyToFrame(picture, endByte);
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
    DeliverPicture(picture.currentPicture, rateMilli);
    // Slices that arrive before the next picture header must not write into
    // a picture that has left or become a reference.
    picture.currentPicture = nullptr;
}

void CPictureStore::CopyFinishedRows(const CPictureState& picture) {
    CPictureBuffer* buffer = picture.currentPicture;
    const int32_t address = picture.previousAddress;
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
    CopyRows(dsp, *buffer, to, static_cast<uint32_t>(copyFrom / mbWidth) * 16,
             static_cast<uint32_t>(row) * 16);
    Unlock(buffer->frame);
    copyFrom = row * mbWidth;
    copyUntil = copyFrom + mbWidth;
}

void CPictureStore::CopyToFrame(const CPictureState& picture, uint64_t endByte) {
    CPictureBuffer* buffer = picture.currentPicture;
    if (!AttachFrame(framePool, buffer))
        return;
    // Display order differs from coding order: what the frame holds is known only now.
    static constexpr uint8_t kFrameTypes[] = {kUnknownPicture, kIntraPicture, kPredictedPicture,
                                              kBidirectionalPicture, kDcPicture};
    const uint32_t type = picture.pictureCodingType;
    buffer->frame->pictureType = type < std::size(kFrameTypes) ? kFrameTypes[type] : uint8_t{kUnknownPicture};
    const uint64_t end = endByte;
    buffer->frame->codedSize =
        end > pictureStartByte ? static_cast<uint32_t>(std::min<uint64_t>(end - pictureStartByte, UINT32_MAX))
                               : 0;
    framePool->NoteFilled(buffer->frame);
    if (IsFrameView(buffer)) {
        // What the picture did not decode comes from the stand-in.
        int32_t decoded = picture.previousAddress + 1;
        if (directCutAt < decoded) {
            CopyBlocks(dsp, StandIn(picture), *buffer, directCutAt, directCutBlocks);
            decoded = directCutAt + 1;
        }
        const auto macroblocks = static_cast<int32_t>((buffer->width / 16) * (buffer->height / 16));
        CopyMacroblocks(dsp, StandIn(picture), *buffer, std::max(decoded, 0), macroblocks);
        return;
    }
    CFrameView to;
    if (!LockView(buffer->frame, &to))
        return;
    const uint32_t mbWidth = buffer->width / 16;
    // Nothing copied yet, or the row copies stopped: from the top.
    const uint32_t first = copyFrom <= 0 || mbWidth == 0 ? 0 : static_cast<uint32_t>(copyFrom) / mbWidth * 16;
    CopyRows(dsp, *buffer, to, first, UINT32_MAX);
    Unlock(buffer->frame);
}

void CPictureStore::DeliverPicture(CPictureBuffer* buffer, uint32_t rateMilli) {
    if (downstream != nullptr && buffer->frame != nullptr) {
        // The rate in pictures per 1,000 s: 30 a second until a sequence header says otherwise.
        const uint32_t rate = rateMilli != 0 ? rateMilli : 30000;
        CVideoFrame* frame = buffer->frame;
        frame->time = PictureTime(deliveredCount, {rate, 1000});
        const bool reference = IsFrameView(buffer) && buffer->referenceFlags != kFreePicture;
        if (!Shows()) {
            // Before a seek's target: a reference keeps its frame for the
            // decoder alone, any other frame goes back.
            if (!reference) {
                buffer->frame = nullptr;
                framePool->Release(frame);
            }
            ++deliveredCount;
            return;
        }
        // A reference in its frame reads on from it: the frame stays held
        // for the decoder as well.
        if (reference)
            framePool->Hold(frame);
        else
            buffer->frame = nullptr;
        downstream->DeliverFrame(frame);
    }
    ++deliveredCount;
}

}  // namespace quon
