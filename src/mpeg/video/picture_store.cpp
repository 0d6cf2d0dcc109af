#include "mpeg/video/picture_store.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <new>

#include "mpeg/video/decoder.h"
#include "pipeline/video_frame.h"

namespace quon {

namespace {

constexpr int64_t kTimeUnitsPerThousandSeconds = 10'000'000'000;  // 100 ns units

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
    for (CPictureBuffer*& picture : pictureBuffers)
        picture = new CPictureBuffer(mbWidth * 16, mbHeight * 16);
}

CPictureBuffer* CMpeg1VideoDecoder::TakeFreePicture() {
    // At most two buffers are references, so one of five is always free.
    for (CPictureBuffer* picture : pictureBuffers) {
        if (picture->referenceFlags == kFreePicture)
            return picture;
    }
    assert(false);
    return nullptr;
}

void CMpeg1VideoDecoder::EndPicture() {
    CopyToFrame();
    if (pictureCodingType == kIPicture || pictureCodingType == kPPicture) {
        if (futurePicture == nullptr) {
            // The first reference is held until the next one arrives.
            futurePicture = currentPicture;
            futurePicture->referenceFlags |= kFuturePicture;
            currentPicture = nullptr;
            return;
        }
        if (pastPicture != nullptr)
            pastPicture->referenceFlags &= ~kPastPicture;
        pastPicture = futurePicture;
        pastPicture->referenceFlags = (pastPicture->referenceFlags & ~kFuturePicture) | kPastPicture;
        futurePicture = currentPicture;
        futurePicture->referenceFlags |= kFuturePicture;
        // The older reference is now due for display.
        currentPicture = pastPicture;
    }
    DeliverPicture();
    // Slices that arrive before the next picture header must not write into
    // a picture that has left or become a reference.
    currentPicture = nullptr;
}

void CMpeg1VideoDecoder::CopyToFrame() {
    CPictureBuffer* picture = currentPicture;
    if (picture->frame == nullptr) {
        CVideoFrame* frame = nullptr;
        if (framePool == nullptr || !framePool->Acquire(&frame))
            return;
        picture->frame = frame;
    }
    // Display order differs from coding order: what the frame holds is known only now.
    static constexpr uint8_t kFrameTypes[] = {kUnknownPicture, kIntraPicture, kPredictedPicture,
                                              kBidirectionalPicture, kDcPicture};
    picture->frame->pictureType = pictureCodingType < std::size(kFrameTypes) ? kFrameTypes[pictureCodingType]
                                                                             : uint8_t{kUnknownPicture};
    const uint64_t end = StreamBytePosition();
    picture->frame->codedSize =
        end > pictureStartByte ? static_cast<uint32_t>(std::min<uint64_t>(end - pictureStartByte, UINT32_MAX))
                               : 0;
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    if (!Lock(picture->frame, &frameWidth, &frameHeight, &pitch, &base))
        return;
    // The buffer's own size, not mbWidth: a later sequence header may have changed that.
    const uint32_t columns = picture->width;
    const uint32_t rows = std::min(frameHeight, picture->height);
    const uint32_t width = std::min({frameWidth, columns, pitch > 0 ? static_cast<uint32_t>(pitch) : 0u});
    const size_t lumaPitch = static_cast<size_t>(std::max(pitch, 0));
    dsp->copyPlane(base, lumaPitch, picture->y.get(), columns, width, rows);
    const size_t chromaPitch = lumaPitch / 2;
    uint8_t* const crPlane = base + lumaPitch * frameHeight;
    uint8_t* const cbPlane = crPlane + (chromaPitch * frameHeight) / 2;
    dsp->copyPlane(crPlane, chromaPitch, picture->cr.get(), columns / 2, width / 2, rows / 2);
    dsp->copyPlane(cbPlane, chromaPitch, picture->cb.get(), columns / 2, width / 2, rows / 2);
    Unlock(picture->frame);
}

void CMpeg1VideoDecoder::DeliverPicture() {
    CPictureBuffer* picture = currentPicture;
    if (downstream != nullptr && picture->frame != nullptr) {
        const uint32_t rate = pictureRateMilli != 0 ? pictureRateMilli : 30000;
        // Computed afresh from the count, so the times never drift; 128 bits
        // keep a count of billions of pictures from overflowing.
        picture->frame->time = static_cast<int64_t>(static_cast<unsigned __int128>(deliveredCount) *
                                                    kTimeUnitsPerThousandSeconds / rate);
        downstream->DeliverFrame(picture->frame);
        picture->frame = nullptr;
    }
    ++deliveredCount;
}

}  // namespace quon
