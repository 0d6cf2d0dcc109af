// The decoder's five picture buffers: which one a new picture gets, how the
// references move on, and how complete pictures leave in display order. B
// pictures, from which nothing predicts, are decoded straight into their
// frames where a frame has a buffer's layout.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace quon {

class CVideoFrame;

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

}  // namespace quon
