// The connection to the screen: one YV12 video surface that a presenter (the
// window) shows over its client area, and YV12 surfaces for frames. All
// surfaces are our own memory surfaces; rows are padded to 64 bytes, so the
// pitch of a surface is usually larger than its width.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/picture_limits.h"
#include "frames/frame_view.h"
#include "frames/video_frame.h"

namespace quon {

// Error texts raised as CError.
inline constexpr const char kErrorNotInitialized[] = "DirectXが初期化されていません";
inline constexpr const char kErrorOverlaySurface[] = "オーバーレイサーフェスの作成に失敗しました";

// Row alignment of every surface, in bytes.
inline constexpr uint32_t kSurfacePitchAlign = 64;

// A YV12 picture in memory: Y (pitch P, H rows), then Cr and Cb (pitch P/2,
// H/2 rows each), Cr at P*H and Cb at P*H + ((P/2)*H)/2. Locking waits while
// another thread holds the lock. Frames hold theirs as a CFrameSurface.
class CYv12Surface : public CFrameSurface {
public:
    // Throws std::bad_alloc when the pixels cannot be allocated.
    CYv12Surface(uint32_t width, uint32_t height);
    CYv12Surface(const CYv12Surface&) = delete;
    CYv12Surface& operator=(const CYv12Surface&) = delete;

    // Blocks while the surface is locked elsewhere.
    uint8_t* Lock();
    void Unlock();

    // P*H + (P*H)/2: the whole YV12 area.
    size_t ByteSize() const { return byteSize; }

    const uint32_t width;
    const uint32_t height;
    const int32_t pitch;

private:
    size_t byteSize;
    std::unique_ptr<uint8_t[]> pixels;
    std::mutex busyMutex;
    std::condition_variable busyChanged;
    bool busy = false;
};

// A copy of the video surface, taken by the presenter under a short lock.
struct CSurfaceSnapshot {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> pixels;  // the whole YV12 area, laid out as in CYv12Surface

    CConstFrameView View() const { return Yv12View(pixels.data(), size_t(pitch), height, width, height); }
    const uint8_t* Y() const { return View().y; }
    const uint8_t* Cr() const { return View().cr; }
    const uint8_t* Cb() const { return View().cb; }
    int32_t ChromaPitch() const { return int32_t(View().chromaPitch); }
};

// Implemented by whatever puts the video surface on screen (the window; a
// recorder in tests). Calls come from the pipeline's threads with the
// display's lock held: they must not block, and the window queues a repaint
// on its own thread, where it calls CDisplaySurface::Snapshot.
class IDisplayPresenter {
public:
    virtual ~IDisplayPresenter() = default;
    // A new picture has been written into the video surface.
    virtual void FrameWritten() = 0;
    // The video surface was replaced by one of another size (new one is zero-filled).
    virtual void VideoSurfaceResized(uint32_t width, uint32_t height) { (void)width, (void)height; }
};

class CDisplaySurface : public IFrameSurfaceMaker {
public:
    // Not ready, 640 x 480, no presenter.
    CDisplaySurface();
    ~CDisplaySurface() override;
    CDisplaySurface(const CDisplaySurface&) = delete;
    CDisplaySurface& operator=(const CDisplaySurface&) = delete;

    // Attaches the presenter and creates the video surface at the current
    // width x height (640 x 480 at first). A null presenter returns false and
    // leaves the display not ready. Raises kErrorOverlaySurface when the
    // surface cannot be made.
    bool Initialize(IDisplayPresenter* presenter);
    // Same as Initialize.
    bool AttachPresenter(IDisplayPresenter* presenter) { return Initialize(presenter); }
    // After this returns the presenter is never called again; the display is
    // not ready and drawing does nothing until a presenter is attached again.
    void DetachPresenter();

    // Replaces the video surface with a zero-filled one of the new size, or
    // does nothing when the size is the same. Raises kErrorNotInitialized when
    // not ready and kErrorOverlaySurface when the new surface cannot be made
    // (the old one then stays).
    void Resize(uint32_t width, uint32_t height);

    // Locks a frame surface of this display (waiting while it is busy); false
    // unless ready and all arguments are present.
    bool LockSurface(CFrameSurface* surface, uint32_t* width, uint32_t* height, int32_t* pitch,
                     uint8_t** base) override;
    // Unlocks a surface locked by LockSurface; also when the display stopped
    // being ready in between, so a surface is never left locked.
    void UnlockSurface(CFrameSurface* surface) override;
    // The same for the video surface. Its unlock tells the presenter that a
    // picture was written. The surface stays valid while locked, even if
    // Resize replaces it meanwhile.
    bool LockVideoSurface(uint32_t* width, uint32_t* height, int32_t* pitch, uint8_t** base);
    void UnlockVideoSurface();

    // A YV12 surface for a frame, owned by the caller (delete it); false
    // unless ready.
    bool CreateFrameSurface(uint32_t width, uint32_t height, CFrameSurface** surface) override;
    // Copies a frame surface of this display into the video surface, clipped
    // to both sizes, and tells the presenter.
    bool ShowFrameSurface(uint32_t width, uint32_t height, CFrameSurface* surface);

    // Copies the video surface; false when not ready.
    bool Snapshot(CSurfaceSnapshot* snapshot);

    bool IsReady();
    uint32_t Width();
    uint32_t Height();

    // Fields, guarded by `lock` (the presenter can come and go while the
    // pipeline draws, so unlike a bare device object this one is locked).
    std::recursive_mutex lock;
    std::shared_ptr<CYv12Surface> overlay;        // the video surface
    std::shared_ptr<CYv12Surface> lockedOverlay;  // held between LockVideoSurface and its unlock
    bool ready;
    uint32_t width;
    uint32_t height;
    IDisplayPresenter* presenter;

private:
    bool CreateSurfaces(IDisplayPresenter* presenter, uint32_t width, uint32_t height);
    // The video surface while the display is ready; null otherwise.
    std::shared_ptr<CYv12Surface> ReadyOverlay();
    void NotifyFrameWritten(CYv12Surface* written);
};

}  // namespace quon
