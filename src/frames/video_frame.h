// Decoded frames, the bounded pool they live in and the interface through
// which every source hands frames downstream.
//
// The contract every source follows:
//  1. Once the picture size is known: GetFramePool(), Configure({n, W, H}),
//     AllocateFrames().
//  2. Per picture: Acquire(). False means no frame can be had (the pool is
//     closing or empty): leave the picture undelivered.
//  3. Lock(); on success write Y, then Cr, then Cb, clipped to the reported
//     width and height, at the reported pitch (Cr at base + pitch*height with
//     pitch/2, Cb at that + ((pitch/2)*height)/2); then Unlock(). After a
//     failed Lock the frame is still stamped and handed on.
//  4. Set `time` (100 ns units from the time base), after Unlock().
//  5. DeliverFrame() (never touch the frame afterwards), or Release() when
//     frames are not shown.
//  6. A frame acquired and not delivered goes back with Release().
// Chroma planes are W/2 x H/2: a source with an odd picture size configures
// the pool with the size rounded up to even.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/thread.h"
#include "frames/frame_view.h"

namespace quon {

// A frame's picture kept outside the pool's memory, on a surface that a
// display shows it from. Frames only hold it and delete it: its maker alone
// reads it.
class CFrameSurface {
public:
    virtual ~CFrameSurface() = default;
};

// Makes frame surfaces and reaches their pictures (the display does); a pool
// given one asks it for a surface per frame.
class IFrameSurfaceMaker {
public:
    virtual ~IFrameSurfaceMaker() = default;
    // A surface of width x height into `surface`, owned by the caller; false
    // when none can be made (the frame then lives in memory).
    virtual bool CreateFrameSurface(uint32_t width, uint32_t height, CFrameSurface** surface) = 0;
    // Locks a surface it made, waiting while it is busy, and reports its
    // picture; false when it cannot be locked now.
    virtual bool LockSurface(CFrameSurface* surface, uint32_t* width, uint32_t* height, int32_t* pitch,
                             uint8_t** base) = 0;
    virtual void UnlockSurface(CFrameSurface* surface) = 0;
};

enum FrameKind : int32_t { kSystemMemoryFrame = 0, kSurfaceFrame = 2 };

// The coding type of the picture a frame holds, as far as its source knows it.
enum PictureType : uint8_t {
    kUnknownPicture = 0,
    kIntraPicture,          // I
    kPredictedPicture,      // P
    kBidirectionalPicture,  // B
    kDcPicture,             // D
    kKeyPicture,            // Theora key frame
    kInterPicture,          // Theora inter frame
    kSwitchingPicture,      // S, SI, SP, BI: kinds that only FFmpeg reports
    kSwitchingIntraPicture,
    kSwitchingPredictedPicture,
    kBiIntraPicture,
};

// "I", "P", "B", "D", "key", "inter", "S", "SI", "SP", "BI"; "-" when unknown.
const char* PictureTypeName(uint8_t type);

// A plain record, created and destroyed only by its pool.
class CVideoFrame {
public:
    uint8_t* buffer;                   // own pixels of a system-memory frame, else null
    uint8_t* y;                        // luma, pitch `width`
    uint8_t* v;                        // Cr, pitch `width`/2
    uint8_t* u;                        // Cb, pitch `width`/2
    CFrameSurface* surface;            // own surface of a surface frame, else null
    IFrameSurfaceMaker* surfaceMaker;  // the maker of `surface`
    int64_t time;                      // presentation time, 100 ns units from the time base
    int32_t useCount;                  // holders, 0 when free; guarded by the pool's lock
    uint32_t width;
    uint32_t height;
    int32_t kind;  // FrameKind
    // Set by the source that fills the frame.
    uint8_t pictureType;  // PictureType
    uint32_t codedSize;   // bytes of the coded picture; 0 when unknown
};

// Reports the frame's writable picture: its size, pitch and base address.
// For a surface frame it locks the surface (waiting while it is busy) and
// can fail; a system-memory frame always succeeds with pitch = width.
bool Lock(CVideoFrame* frame, uint32_t* width, uint32_t* height, int32_t* pitch, uint8_t** base);
void Unlock(CVideoFrame* frame);
// Lock, with the result as the planes' view (no wider than the pitch).
bool LockView(CVideoFrame* frame, CFrameView* view);
// The planes of a system-memory frame, which need no lock.
CConstFrameView MemoryFrameView(const CVideoFrame* frame);
// The same, writable: planes that stay where they are without a lock, Y at
// pitch `width`, chroma at `width`/2. False for a frame whose picture is
// reached only through Lock.
bool MemoryPlanes(CVideoFrame* frame, CFrameView* view);

struct CFramePoolConfig {
    uint32_t count;
    uint32_t width;
    uint32_t height;
};

class CFramePool {
public:
    // 5 frames of 320 x 240 until configured; `surfaceMaker` may be null
    // (then all frames live in system memory).
    explicit CFramePool(IFrameSurfaceMaker* surfaceMaker);
    ~CFramePool();
    CFramePool(const CFramePool&) = delete;
    CFramePool& operator=(const CFramePool&) = delete;

    // Ignored once frames exist, and when any requested value is 0. `actual`
    // (may be null) receives the values in force, except after a zero request.
    void Configure(const CFramePoolConfig& request, CFramePoolConfig* actual);
    // Creates the configured frames once; later calls add nothing.
    bool AllocateFrames();
    // Hands out the first free frame in creation order, blocking until one is
    // free. False without a frame when the pool is empty or closing.
    bool Acquire(CVideoFrame** frame);
    // Gives a held frame back and wakes a waiting Acquire. Null or foreign
    // pointers are ignored.
    void Release(CVideoFrame* frame);
    // One more holder of a held frame (a source that reads on from a frame it
    // delivered); each holder releases it once. Null, foreign and free frames
    // are ignored.
    void Hold(CVideoFrame* frame);
    // Sets `closing` and wakes every waiting Acquire, which then returns false.
    // Release keeps working, so held frames still come back.
    void Close();
    bool IsClosing();
    // Destroys all frames when none is held, so that the pool can be
    // configured afresh; source selection uses it after a source that filled
    // the pool refused the file. False (and nothing changes) while a frame is held.
    bool DiscardFrames();
    // A source has written a picture's fields (type, size) into a held frame.
    void NoteFilled(CVideoFrame* frame);

    // Guarded by `lock`.
    std::vector<CVideoFrame*> frames;
    uint32_t count;
    uint32_t width;
    uint32_t height;
    IFrameSurfaceMaker* surfaceMaker;
    CCriticalSection lock;
    CSignal frameReturned;
    bool closing;
    // Counted so that a measuring decode loop can tell which frame a step
    // finished: a source may take a picture's frame before the picture is done.
    uint64_t fills = 0;
    CVideoFrame* lastFilled = nullptr;
    // Time Acquire has waited for a free frame, in all: decode times leave
    // it out, as it is the renderer's pacing, not decoding.
    std::atomic<int64_t> waitNanoseconds{0};
};

// The interface through which a source reaches the renderer (or the bench's sink).
class IVideoDownstream {
public:
    virtual ~IVideoDownstream() = default;
    virtual CFramePool* GetFramePool() = 0;
    // Takes over a filled frame; the receiver releases it to the pool and
    // never writes it: its source may hold it too (Hold) and read on from it.
    virtual void DeliverFrame(CVideoFrame* frame) = 0;
    // A seek was asked for (from any thread): the frames queued, and those
    // delivered until EndSeek, go back to the pool unshown, so that a source
    // waiting for a free frame goes on.
    virtual void BeginSeek() {}
    // The source goes to the seek's target now (on the decode thread): frames
    // still queued go back; the next frame delivered is the target, and the
    // clock is re-based to its time.
    virtual void EndSeek() {}
};

}  // namespace quon
