// What lives for one picture being decoded: its header, the buffer (or
// frame) it is decoded into and the references it predicts from, its
// macroblock cursor and how many of its rows are done.
#pragma once

#include <atomic>
#include <cstdint>

#include "mpeg/video/bit_reader.h"
#include "mpeg/video/video_syntax.h"

namespace quon {

struct CPictureBuffer;

// Rows of macroblocks of a picture that are done, counted up as rows finish
// and published with release order, so that a picture predicting from this
// one may read them once it has seen the count with acquire order. One
// decoder thread writes it.
class CRowProgress {
public:
    void Reset() { done.store(0, std::memory_order_relaxed); }
    // Rows above `rows` are done; counts never go down.
    void Publish(int32_t rows) {
        if (rows > done.load(std::memory_order_relaxed))
            done.store(rows, std::memory_order_release);
    }
    int32_t Done() const { return done.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> done{0};
};

// Picture header, and the pictures it is decoded into and predicted from.
struct CPictureState {
    uint32_t temporalReference = 0;  // not used for order or timing
    uint32_t pictureCodingType = 0;  // 1 I, 2 P, 3 B, 4 D; other values as read
    uint32_t vbvDelay = 0;
    bool fullPelForward = false;
    uint32_t forwardRSize = 0;
    uint32_t forwardF = 1;
    bool fullPelBackward = false;
    uint32_t backwardRSize = 0;
    uint32_t backwardF = 1;
    ByteBufferPtr pictureExtraInformation;
    ByteBufferPtr pictureExtension;
    ByteBufferPtr pictureUserData;

    CPictureBuffer* pastPicture = nullptr;
    CPictureBuffer* futurePicture = nullptr;
    CPictureBuffer* currentPicture = nullptr;

    // The macroblock cursor: the latest macroblock decoded in the picture, -1
    // before its first.
    int32_t previousAddress = -1;
    // Rows of macroblocks done, and the address from which the next one is.
    CRowProgress rows;
    int32_t nextRowAt = 0;

    CMotionRange ForwardRange() const { return {static_cast<int32_t>(forwardF), fullPelForward}; }
    CMotionRange BackwardRange() const { return {static_cast<int32_t>(backwardF), fullPelBackward}; }
};

}  // namespace quon
