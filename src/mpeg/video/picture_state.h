// What lives for one picture being decoded: its header, the buffer (or
// frame) it is decoded into and the references it predicts from, its
// macroblock cursor and how many of its rows are done.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "mpeg/video/bit_reader.h"
#include "mpeg/video/video_syntax.h"

namespace quon {

struct CPictureBuffer;

// Rows of macroblocks of a picture that are done, counted up as rows finish
// and published with release order, so that a picture predicting from this
// one may read them once it has seen the count with acquire order. One
// thread writes it at a time; readers sleep on it (a futex) until enough
// rows are done, never poll.
class CRowProgress {
public:
    void Reset() { done.store(0, std::memory_order_relaxed); }
    // Rows above `rows` are done; counts never go down.
    void Publish(int32_t rows) {
        if (rows > done.load(std::memory_order_relaxed)) {
            done.store(rows, std::memory_order_release);
            done.notify_all();
        }
    }
    int32_t Done() const { return done.load(std::memory_order_acquire); }
    // Sleeps until at least `rows` rows are done; the count it saw.
    int32_t WaitFor(int32_t rows) const {
        int32_t seen = done.load(std::memory_order_acquire);
        while (seen < rows) {
            done.wait(seen, std::memory_order_acquire);
            seen = done.load(std::memory_order_acquire);
        }
        return seen;
    }

private:
    std::atomic<int32_t> done{0};
};

// Waits until the references hold every row that a macroblock at `address`
// (and the skipped ones before it) may predict from.
class IReferenceWait {
public:
    virtual void WaitForAddress(int32_t address) = 0;
    // Before a macroblock writes below writeFloor: rows that others may
    // have read already.
    virtual void BeforeRewrite() = 0;

protected:
    ~IReferenceWait() = default;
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
    // From this address on, a macroblock first waits for its references'
    // rows (referenceWait, which moves it on); never while they are complete.
    int32_t waitFrom = INT32_MAX;
    // Macroblocks below it are in rows published to pictures decoded at the
    // same time (referenceWait is told before they are written again).
    int32_t writeFloor = INT32_MIN;
    IReferenceWait* referenceWait = nullptr;

    CMotionRange ForwardRange() const { return {static_cast<int32_t>(forwardF), fullPelForward}; }
    CMotionRange BackwardRange() const { return {static_cast<int32_t>(backwardF), fullPelBackward}; }
};

}  // namespace quon
