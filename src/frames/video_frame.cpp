/*
 * Gives access to a frame's pixels, whether they lie in its own buffer or on a surface. Lock picks
 * the path and LockView builds plane pointers on its result; the two memory functions read the
 * frame's plane pointers directly. A successful Lock or LockView is paired with Unlock, which acts
 * only on surface frames.
 */
#include "frames/video_frame.h"

#include <algorithm>
#include <iterator>

namespace quon {

const char* PictureTypeName(uint8_t type) {
    // Indexed by PictureType, so the order must match that enum.
    static constexpr const char* kNames[] = {"-", "I", "P", "B", "D", "key", "inter", "S", "SI", "SP", "BI"};
    return type < std::size(kNames) ? kNames[type] : "-";
}

bool Lock(CVideoFrame* frame, uint32_t* width, uint32_t* height, int32_t* pitch, uint8_t** base) {
    if (frame == nullptr)
        return false;
    if (frame->kind == kSurfaceFrame && frame->surface != nullptr && frame->surfaceMaker != nullptr)
        return frame->surfaceMaker->LockSurface(frame->surface, width, height, pitch, base);
    if (frame->buffer == nullptr)
        return false;
    if (width)
        *width = frame->width;
    if (height)
        *height = frame->height;
    if (pitch)
        *pitch = static_cast<int32_t>(frame->width);
    if (base)
        *base = frame->buffer;
    return true;
}

bool LockView(CVideoFrame* frame, CFrameView* view) {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    if (!Lock(frame, &width, &height, &pitch, &base))
        return false;
    // A pitch of 0 or less becomes 0, which makes the view 0 wide, so clipped copies move no
    // bytes.
    const size_t rowBytes = pitch > 0 ? size_t(pitch) : 0;
    *view = Yv12View(base, rowBytes, height, uint32_t(std::min<size_t>(width, rowBytes)), height);
    return true;
}

// Does not check for null, unlike MemoryPlanes.
CConstFrameView MemoryFrameView(const CVideoFrame* frame) {
    return {frame->y, frame->v, frame->u, frame->width, frame->width / 2, frame->width, frame->height};
}

bool MemoryPlanes(CVideoFrame* frame, CFrameView* view) {
    if (frame == nullptr || frame->buffer == nullptr)
        return false;
    *view = {frame->y, frame->v, frame->u, frame->width, frame->width / 2, frame->width, frame->height};
    return true;
}

void Unlock(CVideoFrame* frame) {
    // The same test as in Lock, so a memory frame passes through untouched.
    if (frame != nullptr && frame->kind == kSurfaceFrame && frame->surface != nullptr &&
        frame->surfaceMaker != nullptr)
        frame->surfaceMaker->UnlockSurface(frame->surface);
}

}  // namespace quon
