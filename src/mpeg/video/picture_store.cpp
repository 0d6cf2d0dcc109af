/*
 * Hands out picture buffers, tracks what still needs them and passes finished pictures downstream
 * in display order. A picture goes through StartPicture, CopyToFrame and FinishPicture, or through
 * DropPicture when it is given up; FinishStream sends out the last reference held back. A buffer
 * can be taken again once three things are clear: inUse (until delivery), the past and future
 * flags, and the count of started pictures that read it. Where a pool frame has the layout the
 * decoder writes, the picture is decoded straight into it, and that frame stays held while other
 * pictures read it.
 */
#include "mpeg/video/picture_store.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <new>

#include "frames/picture_time.h"
#include "frames/video_frame.h"
#include "mpeg/video/dsp.h"

namespace quon {

namespace {

PlanePtr ClearedPlane(size_t bytes) {
    // One byte at least, so that a null result always means failure.
    PlanePtr plane(static_cast<uint8_t*>(std::calloc(bytes != 0 ? bytes : 1, 1)));
    if (plane == nullptr)
        throw std::bad_alloc();
    return plane;
}

// Copies luminance rows first (even) up to end of `buffer`, and their
// chrominance, into `to`, clipped to the smaller picture.
void CopyRows(const CVideoDsp& dsp, const CPictureBuffer& buffer, const CFrameView& to, uint32_t first,
              uint32_t end) {
    // The buffer's own size, not mbWidth: a later sequence header may have changed that.
    const uint32_t columns = buffer.width;
    // An end of UINT32_MAX therefore means down to the last row both pictures have.
    const uint32_t rows = std::min({to.height, buffer.height, end});
    if (first >= rows)
        return;
    const uint32_t width = std::min(to.width, columns);
    dsp.copyPlane(to.y + size_t{first} * to.yPitch, to.yPitch, buffer.y + size_t{first} * columns, columns,
                  width, rows - first);
    // Chrominance has half the rows and columns, so an odd first row would round down here and
    // shift it against the luminance.
    const size_t chroma = size_t{first / 2} * (columns / 2);
    const size_t chromaTo = size_t{first / 2} * to.chromaPitch;
    dsp.copyPlane(to.cr + chromaTo, to.chromaPitch, buffer.cr + chroma, columns / 2, width / 2,
                  rows / 2 - first / 2);
    dsp.copyPlane(to.cb + chromaTo, to.chromaPitch, buffer.cb + chroma, columns / 2, width / 2,
                  rows / 2 - first / 2);
}

}  // namespace

// Copies macroblocks first up to, not including, end in raster order. Both pictures must have the
// same width, as one stride serves both; an empty range copies nothing.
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
    // With 22 macroblocks a row, 20 to 70 goes in three copies: 2 columns to finish row 0, rows 1
    // and 2 as one block from 22, then 4 columns of row 3 from 66.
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

// Copies the blocks of one macroblock from number first on: 0 to 3 are luminance, 4 is Cb, 5 is
// Cr. A first of 6 copies nothing.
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
        // Bit 1 of i picks the lower pair of luminance blocks and bit 0 the right one: block 2
        // starts 8 rows down at the left edge, block 3 also 8 samples across.
        const size_t at = luma ? (y * 16 + static_cast<size_t>(i >> 1) * 8) * stride + x * 16 +
                                     static_cast<size_t>(i & 1) * 8
                               : y * 8 * stride + x * 8;
        const uint8_t* source = luma ? from.y : i == 4 ? from.cb : from.cr;
        uint8_t* target = luma ? to.y : i == 4 ? to.cb : to.cr;
        dsp.copyPlane(target + at, stride, source + at, stride, 8, 8);
    }
}

CPictureBuffer::CPictureBuffer(uint32_t width, uint32_t height)
    // Cleared once, so that macroblocks a stream never codes show the same on every run.
    : CPictureBuffer(nullptr, nullptr, nullptr, width, height) {
    UseOwnPlanes();
}

CPictureBuffer::CPictureBuffer(uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t width, uint32_t height)
    : y(y), cb(cb), cr(cr), frame(nullptr), referenceFlags(kFreePicture), width(width), height(height) {}

// Allocates on the first call and keeps the planes for later pictures, so a reused buffer still
// shows its earlier contents. The planes may have pointed into a pool frame before, hence the
// pointers are set again each time.
void CPictureBuffer::UseOwnPlanes() {
    if (ownY == nullptr) {
        ownY = ClearedPlane(size_t{width} * height);
        ownCb = ClearedPlane(size_t{width} * height / 4);
        ownCr = ClearedPlane(size_t{width} * height / 4);
    }
    y = ownY.get();
    cb = ownCb.get();
    cr = ownCr.get();
    decodedInFrame = false;
}

CPictureStore::CPictureStore(IVideoDownstream* downstream, const CVideoDsp& dsp)
    : downstream(downstream),
      framePool(downstream != nullptr ? downstream->GetFramePool() : nullptr),
      dsp(dsp) {}

CPictureStore::~CPictureStore() {
    for (auto& buffer : buffers) {
        // A frame that was delivered and not kept belongs to the downstream by now and must not be
        // released here.
        if (buffer->frame != nullptr && framePool != nullptr && (buffer->frameHeld || buffer->inUse))
            framePool->Release(buffer->frame);
        buffer->frame = nullptr;
    }
}

// Sets the size for buffers made from now on; TakeFreeBuffer allocates them when a picture needs
// one.
void CPictureStore::CreateBuffers(uint32_t mbWidth, uint32_t mbHeight) {
    width = mbWidth * 16;
    height = mbHeight * 16;
}

bool CPictureStore::SizeMatches(uint32_t mbWidth, uint32_t mbHeight) const {
    return width != 0 && mbWidth * 16 == width && mbHeight * 16 == height;
}

CPictureBuffer* CPictureStore::StandIn() {
    if (future != nullptr)
        return future;
    if (blank == nullptr) {
        blank = std::make_unique<CPictureBuffer>(width, height);
        blank->rows.Publish(static_cast<int32_t>(height / 16));
    }
    return blank.get();
}

CPictureBuffer* CPictureStore::TakeFreeBuffer() {
    for (auto& buffer : buffers)
        if (!buffer->inUse && buffer->referenceFlags == kFreePicture && buffer->readers == 0)
            return buffer.get();
    // Made without planes: StartPicture points it into a frame or gives it its own.
    buffers.push_back(std::make_unique<CPictureBuffer>(nullptr, nullptr, nullptr, width, height));
    return buffers.back().get();
}

CPictureBuffer* CPictureStore::StartPicture(uint32_t type) {
    CPictureBuffer* buffer = TakeFreeBuffer();
    assert(buffer->frame == nullptr);
    buffer->inUse = true;
    buffer->frameHeld = false;
    // Must precede decoding, or a waiting picture would take the previous picture's row count for
    // this one's.
    buffer->rows.Reset();
    // Only planes that stay where they are without a lock can be decoded into.
    CVideoFrame* frame = nullptr;
    CFrameView to;
    if (framePool != nullptr && framePool->Acquire(&frame)) {
        buffer->frame = frame;
        // The decoder steps from row to row by the picture's width, so a frame with padded rows
        // cannot be decoded into; it is filled by CopyToFrame instead.
        if (MemoryPlanes(frame, &to) && to.yPitch == width && to.chromaPitch == width / 2 &&
            to.width >= width && to.height >= height) {
            buffer->y = to.y;
            buffer->cb = to.cb;
            buffer->cr = to.cr;
            buffer->decodedInFrame = true;
        } else {
            buffer->UseOwnPlanes();
        }
    } else {
        buffer->UseOwnPlanes();
    }
    CReads read{buffer, type == kBPicture ? past : nullptr, future};
    for (CPictureBuffer* reference : {read.past, read.future})
        if (reference != nullptr)
            ++reference->readers;
    reads.push_back(read);
    if (type == kIPicture || type == kPPicture) {
        // When P6 starts after I0 and P3, I0 loses its flag, P3 turns from future to past and P6
        // becomes the future one. I0 keeps its buffer while it is still read or waits for display.
        if (past != nullptr)
            DropReference(past, kPastPicture);
        past = future;
        if (past != nullptr)
            past->referenceFlags = (past->referenceFlags & ~kFuturePicture) | kPastPicture;
        future = buffer;
        buffer->referenceFlags |= kFuturePicture;
    }
    return buffer;
}

void CPictureStore::CopyToFrame(CPictureBuffer* buffer, uint32_t type, uint32_t codedSize) const {
    CVideoFrame* frame = buffer->frame;
    if (frame == nullptr)
        return;
    // Display order differs from coding order: what the frame holds is known only now.
    static constexpr uint8_t kFrameTypes[] = {kUnknownPicture, kIntraPicture, kPredictedPicture,
                                              kBidirectionalPicture, kDcPicture};
    // A type beyond the table, such as 5, is marked unknown.
    frame->pictureType = type < std::size(kFrameTypes) ? kFrameTypes[type] : uint8_t{kUnknownPicture};
    frame->codedSize = codedSize;
    if (buffer->decodedInFrame)
        return;
    CFrameView to;
    if (!LockView(frame, &to))
        return;
    CopyRows(dsp, *buffer, to, 0, UINT32_MAX);
    Unlock(frame);
}

void CPictureStore::Unread(CPictureBuffer* buffer) {
    for (auto it = reads.begin(); it != reads.end(); ++it) {
        if (it->picture != buffer)
            continue;
        // Copied out because erasing the entry invalidates the iterator, and the references are
        // needed afterwards.
        const CReads read = *it;
        reads.erase(it);
        for (CPictureBuffer* reference : {read.past, read.future}) {
            if (reference != nullptr) {
                --reference->readers;
                Recycle(reference);
            }
        }
        return;
    }
}

void CPictureStore::DropReference(CPictureBuffer* buffer, uint32_t flag) {
    buffer->referenceFlags &= ~flag;
    Recycle(buffer);
}

// Gives back a held frame once nothing needs the buffer, and does nothing before that, so it is
// called after each of the conditions changes. Clearing the frame is what StartPicture asserts.
void CPictureStore::Recycle(CPictureBuffer* buffer) {
    if (buffer->inUse || buffer->referenceFlags != kFreePicture || buffer->readers != 0)
        return;
    if (buffer->frameHeld && framePool != nullptr)
        framePool->Release(buffer->frame);
    buffer->frameHeld = false;
    buffer->frame = nullptr;
}

void CPictureStore::FinishPicture(CPictureBuffer* buffer, uint32_t type, uint32_t rateMilli) {
    Unread(buffer);
    // Every row is done, a damaged picture's too: nothing waits for more.
    buffer->rows.Publish(static_cast<int32_t>(height / 16));
    if (buffer->frame != nullptr && framePool != nullptr)
        framePool->NoteFilled(buffer->frame);
    if (type == kIPicture || type == kPPicture) {
        // The reference before it is now due for display.
        CPictureBuffer* due = heldBack;
        // References wait here for the next one, as B pictures coded after them are shown before
        // them. Coded I0 P3 B1 B2 P6 comes out as I0 when P3 finishes, then B1, B2, and P3 when P6
        // finishes.
        heldBack = buffer;
        if (due != nullptr)
            DeliverPicture(due, rateMilli);
        return;
    }
    DeliverPicture(buffer, rateMilli);
}

// Takes the picture out without delivering it; deliveredCount stays, so the next picture delivered
// gets its time.
void CPictureStore::DropPicture(CPictureBuffer* buffer, uint32_t type) {
    (void)type;
    Unread(buffer);
    buffer->rows.Publish(static_cast<int32_t>(height / 16));
    if (future == buffer)
        future = nullptr;
    if (past == buffer)
        past = nullptr;
    buffer->referenceFlags = kFreePicture;
    if (buffer->frame != nullptr && framePool != nullptr)
        framePool->Release(buffer->frame);
    buffer->frame = nullptr;
    // Cleared along with the frame so that Recycle does not release it a second time.
    buffer->frameHeld = false;
    buffer->inUse = false;
    Recycle(buffer);
}

void CPictureStore::FinishStream(uint32_t rateMilli) {
    if (heldBack != nullptr) {
        CPictureBuffer* due = heldBack;
        // Cleared first, so a second call delivers nothing.
        heldBack = nullptr;
        DeliverPicture(due, rateMilli);
    }
}

void CPictureStore::DeliverPicture(CPictureBuffer* buffer, uint32_t rateMilli) {
    buffer->inUse = false;
    if (downstream != nullptr && buffer->frame != nullptr) {
        // The rate in pictures per 1,000 s: 30 a second until a sequence header says otherwise.
        const uint32_t rate = rateMilli != 0 ? rateMilli : 30000;
        CVideoFrame* frame = buffer->frame;
        // The time follows from the number of pictures delivered before, in display order: at
        // 25000, picture 50 is due at 2 s.
        frame->time = PictureTime(deliveredCount, {rate, 1000});
        // A picture in its frame that is still read (a reference) keeps the
        // frame held for the decoder as well.
        const bool stillRead = buffer->referenceFlags != kFreePicture || buffer->readers != 0;
        // A reference with planes of its own is read from those, so its frame can go at once.
        const bool keep = buffer->decodedInFrame && stillRead;
        if (!Shows()) {
            // Before a seek's target: a picture still read keeps its frame
            // for the decoder alone, any other frame goes back.
            if (keep) {
                // No further Hold: the decoder keeps the one it has had since Acquire, and Recycle
                // releases it.
                buffer->frameHeld = true;
            } else {
                buffer->frame = nullptr;
                framePool->Release(frame);
            }
            // Pictures not shown count too, otherwise the first one shown would get too early a
            // time.
            ++deliveredCount;
            Recycle(buffer);
            return;
        }
        if (keep) {
            // Taken before the frame is handed on, as the downstream may let go of it while other
            // pictures still read its planes.
            framePool->Hold(frame);
            buffer->frameHeld = true;
        } else {
            buffer->frame = nullptr;
        }
        downstream->DeliverFrame(frame);
    } else if (buffer->frame != nullptr && framePool != nullptr) {
        framePool->Release(buffer->frame);
        buffer->frame = nullptr;
    }
    ++deliveredCount;
    Recycle(buffer);
}

}  // namespace quon
