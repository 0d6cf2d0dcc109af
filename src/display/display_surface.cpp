/*
 * Holds the video surface (the overlay) that writers fill and a presenter shows. A writer either
 * fills it between LockVideoSurface and UnlockVideoSurface or passes a surface of its own to
 * ShowFrameSurface, which copies it in; both then report through NotifyFrameWritten, and Snapshot
 * copies the picture out. The display's lock guards which surface is current, while each surface's
 * busy flag guards its pixels and is waited for without the display's lock. Shared pointers keep a
 * replaced overlay alive until its last user lets go.
 */
#include "display/display_surface.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/error.h"

namespace quon {

namespace {

// Rounds up to a multiple of the alignment; the division has to come first to drop the remainder.
// With an alignment of 32, a width of 100 would give 131 / 32 * 32 = 128.
int32_t AlignedPitch(uint32_t width) {
    return static_cast<int32_t>((width + kSurfacePitchAlign - 1) / kSurfacePitchAlign * kSurfacePitchAlign);
}

// The size of a locked surface, to whichever of the three the caller asks for.
void ReportSize(const CYv12Surface& surface, uint32_t* width, uint32_t* height, int32_t* pitch) {
    if (width)
        *width = surface.width;
    if (height)
        *height = surface.height;
    if (pitch)
        *pitch = surface.pitch;
}

}  // namespace

CYv12Surface::CYv12Surface(uint32_t width, uint32_t height)
    : width(width), height(height), pitch(AlignedPitch(width)) {
    const size_t n = size_t(pitch) * height;
    // A full luma plane plus two chroma planes of a quarter each: a pitch of 640 and 480 rows give
    // 307,200 + 153,600 = 460,800 bytes.
    byteSize = n + n / 2;
    pixels.reset(new uint8_t[byteSize]());
}

// Not re-entrant: a thread that locks the same surface twice waits for ever. The mutex is held
// only to change the flag, so Unlock may come from another thread.
uint8_t* CYv12Surface::Lock() {
    std::unique_lock<std::mutex> guard(busyMutex);
    busyChanged.wait(guard, [this] { return !busy; });
    busy = true;
    return pixels.get();
}

void CYv12Surface::Unlock() {
    {
        std::lock_guard<std::mutex> guard(busyMutex);
        busy = false;
    }
    busyChanged.notify_one();
}

// Resize fails until the display is ready, so the first successful Initialize makes a 640 by 480
// surface.
CDisplaySurface::CDisplaySurface() : ready(false), width(640), height(480), presenter(nullptr) {}

CDisplaySurface::~CDisplaySurface() = default;

bool CDisplaySurface::Initialize(IDisplayPresenter* newPresenter) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return CreateSurfaces(newPresenter, width, height);
}

// Both callers hold the display's lock. An overlay that already has the requested size is kept,
// together with its picture.
bool CDisplaySurface::CreateSurfaces(IDisplayPresenter* newPresenter, uint32_t newWidth, uint32_t newHeight) {
    // Without a presenter nothing can be shown: like a device without an
    // overlay, this is not an error and the display stays not ready.
    if (newPresenter == nullptr)
        return false;
    if (overlay == nullptr || overlay->width != newWidth || overlay->height != newHeight) {
        if (newWidth == 0 || newHeight == 0 || newWidth > kMaxSurfaceSide || newHeight > kMaxSurfaceSide)
            throw CError(kErrorOverlaySurface);
        try {
            // A new surface starts zero-filled: black is not zero in YUV, but
            // that is what a freshly made device surface holds too.
            overlay = std::make_shared<CYv12Surface>(newWidth, newHeight);
        } catch (const std::bad_alloc&) {
            throw CError(kErrorOverlaySurface);
        }
    }
    // Reached only with a usable overlay, so a throw above leaves size, presenter and readiness as
    // they were.
    width = newWidth;
    height = newHeight;
    presenter = newPresenter;
    ready = true;
    return true;
}

// The presenter is called under this same lock, so once this returns to a caller that did not
// already hold it, no call is still running in the old presenter. The overlay stays for a later
// Initialize.
void CDisplaySurface::DetachPresenter() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    presenter = nullptr;
    ready = false;
}

void CDisplaySurface::Resize(uint32_t newWidth, uint32_t newHeight) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!ready)
        throw CError(kErrorNotInitialized);
    if (newWidth == width && newHeight == height)
        return;
    CreateSurfaces(presenter, newWidth, newHeight);  // raises and keeps the old surface on failure
    // Called with the display's lock held, so the presenter must return quickly. It is not null
    // here, since ready is set only along with a presenter.
    presenter->VideoSurfaceResized(width, height);
}

bool CDisplaySurface::LockSurface(CFrameSurface* frameSurface, uint32_t* outWidth, uint32_t* outHeight,
                                  int32_t* outPitch, uint8_t** base) {
    // The cast gives null for a null pointer or another surface type. A false return means that
    // nothing was locked and there is nothing to unlock.
    auto* surface = dynamic_cast<CYv12Surface*>(frameSurface);
    if (surface == nullptr || base == nullptr || !IsReady())
        return false;
    // Wait for the surface without the display lock, so a busy surface never
    // blocks the window.
    *base = surface->Lock();
    ReportSize(*surface, outWidth, outHeight, outPitch);
    return true;
}

void CDisplaySurface::UnlockSurface(CFrameSurface* frameSurface) {
    if (auto* surface = dynamic_cast<CYv12Surface*>(frameSurface))
        surface->Unlock();
}

bool CDisplaySurface::LockVideoSurface(uint32_t* outWidth, uint32_t* outHeight, int32_t* outPitch,
                                       uint8_t** base) {
    if (base == nullptr)
        return false;
    const std::shared_ptr<CYv12Surface> surface = ReadyOverlay();
    if (surface == nullptr)
        return false;
    *base = surface->Lock();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Remembers which surface was locked, since a Resize may replace the overlay before the
        // unlock. Stored only after the lock is won, because until then the previous writer may
        // still need its own entry.
        lockedOverlay = surface;
    }
    ReportSize(*surface, outWidth, outHeight, outPitch);
    return true;
}

void CDisplaySurface::UnlockVideoSurface() {
    std::shared_ptr<CYv12Surface> surface;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Taken out before the surface is unlocked: the next writer stores its entry as soon as it
        // gets the surface.
        surface = std::move(lockedOverlay);
        lockedOverlay.reset();
    }
    if (surface == nullptr)
        return;
    // Unlocked before the presenter hears of it, so that a repaint does not find the surface still
    // held by this writer.
    surface->Unlock();
    NotifyFrameWritten(surface.get());
}

std::shared_ptr<CYv12Surface> CDisplaySurface::ReadyOverlay() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return ready ? overlay : nullptr;
}

void CDisplaySurface::NotifyFrameWritten(CYv12Surface* written) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // A picture written into a surface that was replaced meanwhile is not on screen.
    if (ready && presenter != nullptr && overlay.get() == written)
        presenter->FrameWritten();
}

// On success the caller owns the new surface. A size out of bounds or a lack of memory returns
// false here, where the overlay's creation throws, and leaves `*surface` untouched.
bool CDisplaySurface::CreateFrameSurface(uint32_t frameWidth, uint32_t frameHeight, CFrameSurface** surface) {
    if (surface == nullptr || frameWidth == 0 || frameHeight == 0 || !IsReady())
        return false;
    if (frameWidth > kMaxSurfaceSide || frameHeight > kMaxSurfaceSide)
        return false;
    try {
        *surface = new CYv12Surface(frameWidth, frameHeight);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CDisplaySurface::ShowFrameSurface(uint32_t frameWidth, uint32_t frameHeight,
                                       CFrameSurface* frameSurface) {
    auto* surface = dynamic_cast<CYv12Surface*>(frameSurface);
    if (frameWidth == 0 || frameHeight == 0 || surface == nullptr)
        return false;
    const std::shared_ptr<CYv12Surface> target = ReadyOverlay();
    if (target == nullptr)
        return false;
    // The copy is clipped, not scaled: a 720 by 576 frame on a 640 by 480 overlay gives 640
    // columns and 480 rows.
    const uint32_t columns = std::min({frameWidth, surface->width, target->width});
    const uint32_t rows = std::min({frameHeight, surface->height, target->height});
    // Must come before the locks: locking one surface twice would never return.
    if (surface == target.get())
        return true;
    // Source before target; code that holds both must keep this order, or two threads could wait
    // for each other.
    uint8_t* from = surface->Lock();
    uint8_t* to = target->Lock();
    CopyPicture(Yv12View<const uint8_t>(from, size_t(surface->pitch), surface->height, columns, rows),
                Yv12View(to, size_t(target->pitch), target->height, columns, rows));
    target->Unlock();
    surface->Unlock();
    NotifyFrameWritten(target.get());
    return true;
}

bool CDisplaySurface::Snapshot(CSurfaceSnapshot* snapshot) {
    if (snapshot == nullptr)
        return false;
    const std::shared_ptr<CYv12Surface> surface = ReadyOverlay();
    if (surface == nullptr)
        return false;
    const uint8_t* base = surface->Lock();
    snapshot->width = surface->width;
    snapshot->height = surface->height;
    snapshot->pitch = surface->pitch;
    // Copies the whole allocation, padding and chroma included, so the surface's pitch holds for
    // the copy as well.
    snapshot->pixels.assign(base, base + surface->ByteSize());
    surface->Unlock();
    return true;
}

bool CDisplaySurface::IsReady() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return ready;
}

uint32_t CDisplaySurface::Width() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return width;
}

uint32_t CDisplaySurface::Height() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return height;
}

}  // namespace quon
