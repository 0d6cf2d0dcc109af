// Stand-ins for the renderer's side of the pipeline: a downstream that owns the
// frame pool, keeps a planar copy (Y, Cb, Cr, the order of ffmpeg's yuv420p and
// framemd5) and the time of every frame delivered, and gives the frame
// straight back; and a presenter that shows nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "display/display_surface.h"
#include "frames/releasing_downstream.h"
#include "frames/video_frame.h"
#include "support/fixtures.h"

namespace kelvra_test {

struct CDeliveredFrame {
    int64_t time = 0;
    // As Lock reports them; the frame's own where the picture is not copied.
    uint32_t width = 0;
    uint32_t height = 0;
    // The picture's temporal reference, where the driver knows it (MPEG-1).
    uint32_t temporalReference = 0;
    int32_t pitch = 0;
    bool locked = false;
    // Luma, then Cb, then Cr: width x height and (width + 1) / 2 x (height + 1) / 2
    // of the crop size when one is given, else of the frame's size (chroma halved).
    std::vector<uint8_t> yuv;

    std::string Md5() const { return Md5Hex(yuv.data(), yuv.size()); }
};

// Copies a frame out as planar Y, Cb, Cr at the pitch Lock reports, cropped to
// cropWidth x cropHeight (0: the frame's own size) and to what the frame holds.
inline CDeliveredFrame ReadFrame(quon::CVideoFrame* frame, uint32_t cropWidth = 0, uint32_t cropHeight = 0) {
    CDeliveredFrame copy;
    copy.time = frame->time;
    quon::CFrameView view{};
    copy.locked = quon::LockView(frame, &view);
    if (copy.locked) {
        copy.width = view.width;
        copy.height = view.height;
        copy.pitch = static_cast<int32_t>(view.yPitch);
        const bool crop = cropWidth != 0 && cropHeight != 0;
        const uint32_t w = crop ? cropWidth : view.width, h = crop ? cropHeight : view.height;
        const uint32_t cw = crop ? (w + 1) / 2 : w / 2, ch = crop ? (h + 1) / 2 : h / 2;
        for (uint32_t r = 0; r < h && r < view.height; ++r)
            copy.yuv.insert(copy.yuv.end(), view.y + r * view.yPitch,
                            view.y + r * view.yPitch + std::min(w, view.width));
        for (const uint8_t* plane : {view.cb, view.cr})
            for (uint32_t r = 0; r < ch && r < view.height / 2; ++r)
                copy.yuv.insert(copy.yuv.end(), plane + r * view.chromaPitch,
                                plane + r * view.chromaPitch + std::min(cw, view.width / 2));
    }
    quon::Unlock(frame);
    return copy;
}

class CRecordingDownstream : public quon::CReleasingDownstream {
public:
    explicit CRecordingDownstream(quon::IFrameSurfaceMaker* surfaces = nullptr)
        : CReleasingDownstream(surfaces) {}

    std::vector<std::string> Md5s() const {
        std::vector<std::string> md5s;
        for (const CDeliveredFrame& frame : delivered)
            md5s.push_back(frame.Md5());
        return md5s;
    }
    std::vector<int64_t> Times() const {
        std::vector<int64_t> times;
        for (const CDeliveredFrame& frame : delivered)
            times.push_back(frame.time);
        return times;
    }

    // The picture size to crop the copies to, once known; 0 keeps the frame's size.
    uint32_t cropWidth = 0;
    uint32_t cropHeight = 0;
    // Off: only the time and the frame's size are kept.
    bool copyPictures = true;
    // Sees each frame before it is copied.
    std::function<void(quon::CVideoFrame*)> inspect;
    // Sees each frame after it is copied, before it goes back to the pool.
    std::function<void(quon::CVideoFrame*, quon::CFramePool*)> returning;
    std::vector<CDeliveredFrame> delivered;

protected:
    void Take(quon::CVideoFrame* frame) override {
        if (inspect)
            inspect(frame);
        if (copyPictures) {
            delivered.push_back(ReadFrame(frame, cropWidth, cropHeight));
        } else {
            CDeliveredFrame seen;
            seen.time = frame->time;
            seen.width = frame->width;
            seen.height = frame->height;
            delivered.push_back(std::move(seen));
        }
        if (returning)
            returning(frame, &pool);
    }
};

// A display with this presenter is ready, so pools get surface frames
// (64-byte pitch); nothing is shown.
class CNullPresenter : public quon::IDisplayPresenter {
public:
    void FrameWritten() override {}
};

}  // namespace kelvra_test
