// A downstream without a renderer: it owns the frame pool and gives every
// delivered frame straight back once Take has seen it, so that a decoder
// never waits for a free frame. The fuzz targets and the tests' recorders
// are built on it; it lives here, below both, so that neither reaches into
// the other.
#pragma once

#include "frames/video_frame.h"

namespace quon {

class CReleasingDownstream : public IVideoDownstream {
public:
    // Frames live in system memory unless `surfaces` (not owned, may be null)
    // makes them.
    explicit CReleasingDownstream(IFrameSurfaceMaker* surfaces = nullptr) : pool(surfaces) {}

    CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(CVideoFrame* frame) final {
        if (frame == nullptr)
            return;
        Take(frame);
        pool.Release(frame);
    }

    CFramePool pool;

protected:
    // Sees each delivered frame before it goes back to the pool.
    virtual void Take(CVideoFrame* /*frame*/) {}
};

}  // namespace quon
