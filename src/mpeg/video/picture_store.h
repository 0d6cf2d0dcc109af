// The decoder's five picture buffers: which one a new picture gets, how the
// references move on, and how complete pictures leave in display order.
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
    CPictureBuffer(uint32_t width, uint32_t height);

    PlanePtr y;
    PlanePtr cb;
    PlanePtr cr;
    CVideoFrame* frame;  // the pool frame holding this picture's output copy; not owned
    uint32_t referenceFlags;
    uint32_t width;   // luminance samples a row, a multiple of 16
    uint32_t height;  // luminance rows, a multiple of 16
};

}  // namespace quon
